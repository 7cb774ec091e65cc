import { AxiosError, AxiosHeaders } from 'axios';

import { shouldRetry } from '@/query/client';

const answered = (status: number) =>
  new AxiosError('failed', 'ERR_BAD_RESPONSE', undefined, undefined, {
    status,
    statusText: '',
    data: null,
    headers: {},
    config: { headers: new AxiosHeaders() },
  });

describe('which failed requests are tried again', () => {
  it.each([
    ['a server error', answered(500), true],
    ['a gateway timeout', answered(504), true],
    ['a request timeout', answered(408), true],
    ['too many requests', answered(429), true],
    ['no connection', new AxiosError('Network Error', 'ERR_NETWORK'), true],
    ['a bad request', answered(400), false],
    ['an unknown item', answered(404), false],
    ['a refused sign-in', answered(401), false],
    ['no access', answered(403), false],
    ['a conflict', answered(409), false],
  ])('%s', (_, error, retried) => {
    expect(shouldRetry(0, error)).toBe(retried);
  });

  it('gives up after the second try', () => {
    expect(shouldRetry(1, answered(500))).toBe(true);
    expect(shouldRetry(2, answered(500))).toBe(false);
  });
});
