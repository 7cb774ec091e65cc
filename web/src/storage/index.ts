export * from './storage';
export * from './keys';
export * from './runtimeConfig';
