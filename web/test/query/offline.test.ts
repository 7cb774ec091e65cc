import { AxiosError } from 'axios';

import { noOfflineSources, offlineSourcesSlot, serverOrLocal } from '@/query/offline';
import { provide, registerServices } from '@/services/registry';

const offlineFailure = () => new AxiosError('Network Error', 'ERR_NETWORK');
const serverFailure = () => Object.assign(new Error('boom'), { response: { status: 500 } });

let withdraw = () => {};
afterEach(() => withdraw());

describe('serverOrLocal', () => {
  it.each([
    // known offline, server answer, local copy -> answer, server called, reachability nudged
    ['offline with a copy: the copy, no request', true, 'server', 'local', 'local', false, false],
    ['offline without a copy: the server is still asked', true, 'server', null, 'server', true, false],
    ['online: the server', false, 'server', 'local', 'server', true, false],
    ['network failure with a copy: the copy', false, offlineFailure, 'local', 'local', true, true],
    ['network failure without a copy: the failure', false, offlineFailure, null, Error, true, true],
    ['server error with a copy: the failure', false, serverFailure, 'local', Error, true, false],
  ] as const)('%s', async (_name, offline, answer, copy, expected, asked, nudged) => {
    const reportNetworkError = jest.fn();
    withdraw = registerServices([provide(offlineSourcesSlot, () => ({ ...noOfflineSources, isOffline: () => offline, reportNetworkError }))]);
    const server = jest.fn(async () => {
      if (typeof answer === 'function') throw answer();
      return answer;
    });
    const result = serverOrLocal<string>(server, () => copy);
    if (expected === Error) await expect(result).rejects.toBeInstanceOf(Error);
    else await expect(result).resolves.toBe(expected);
    expect(server).toHaveBeenCalledTimes(asked ? 1 : 0);
    expect(reportNetworkError).toHaveBeenCalledTimes(nudged ? 1 : 0);
  });
});
