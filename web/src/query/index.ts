export * from './scope';
export * from './client';
export { persisterFor, WRITE_THROTTLE_MS } from './persist';
export * from './offline';
export * from './optimistic';
export * from './session';
export { QueryCacheProvider, persistOptionsFor } from './QueryCacheProvider';
