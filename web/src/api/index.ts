export * from './identity';
export * from './client';
export * from './media';
export * from './calls';
export * from './serverUrl';
export * from './serverId';
