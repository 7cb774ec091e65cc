// The 401 hook lives with the API client, which calls it with the token the refused request carried.
export type { UnauthorizedHandler, UnauthorizedInfo } from './client';
