// The 401 hook lives with the API client, which calls it with the token the refused request carried.
export { setUnauthorizedHandler, type UnauthorizedHandler, type UnauthorizedInfo } from './client';
