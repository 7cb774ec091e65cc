export * from './keys';
export * from './client';
export { persisterFor, WRITE_THROTTLE_MS } from './persist';
export * from './offline';
export * from './session';
export * from './hooks';
export { QueryCacheProvider, persistOptionsFor } from './QueryCacheProvider';
