// The update checks and the incoming links as a page load runs them, with the shell's bridge
// recorded (only the desktop program's web view injects the real one).
import { clearPageGlobals, installFakeShell } from '../support/shell-fixture';
import { MemoryStorage } from '../support/memory-storage';

type Checks = typeof import('@/updates/checks');
type Links = typeof import('@/invites/links');
type Incoming = typeof import('@/invites/incoming');

let local: MemoryStorage;
beforeEach(() => {
  local = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => local });
});
afterEach(() => {
  clearPageGlobals();
  jest.useRealTimers();
});

interface Deferred {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** A page load of the desktop application at version 1.0.0; every command waits to be answered. */
function loadPage(options: { autoUpdate?: boolean; answer?: (name: string) => Promise<unknown> } = {}) {
  const pending: Record<string, Deferred[]> = {};
  const calls = installFakeShell({
    answer: options.answer
      ? (name) => options.answer!(name)
      : (name) =>
          new Promise((resolve, reject) => {
            (pending[name] ??= []).push({ resolve, reject });
          }),
  });
  window.__QUILLMAR_VERSION__ = '1.0.0';
  window.__QUILLMAR_AUTO_UPDATE__ = options.autoUpdate ?? false;
  let checks: Checks | undefined;
  let links: Links | undefined;
  let incoming: Incoming | undefined;
  jest.isolateModules(() => {
    require('@/desktop').installDesktop();
    checks = require('@/updates/checks');
    links = require('@/invites/links');
    incoming = require('@/invites/incoming');
  });
  const names = () => calls.map(([name]) => name).filter((n) => !n.startsWith('mpv_') && !n.startsWith('now_playing'));
  return { checks: checks!, links: links!, incoming: incoming!, pending, names, state: () => checks!.useUpdateStore.getState().state };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const FEED = { version: '1.1.0', current: '1.0.0', notes: '# Quillmar 1.1.0\n- Faster start\n- **New** card', date: '2026-12-01' };

describe('update checks', () => {
  it('joins a second check to the running one and shows what the feed offers', async () => {
    const p = loadPage();
    const first = p.checks.checkForUpdates(true);
    const second = p.checks.checkForUpdates(true);
    expect(second).toBe(first);
    expect(p.names()).toEqual(['update_check']);
    p.pending.update_check[0].resolve(FEED);
    await first;
    expect(p.state()).toMatchObject({
      phase: { kind: 'available' },
      open: true,
      offer: { version: '1.1.0', notes: ['Faster start', 'New card'], date: '2026-12-01' },
    });
    // The next check asks the shell again.
    void p.checks.checkForUpdates(false);
    expect(p.names()).toEqual(['update_check', 'update_check']);
  });

  it('downloads with progress, and a menu check meanwhile only opens the card', async () => {
    const p = loadPage();
    p.checks.startUpdateChecks();
    const check = p.checks.checkForUpdates(false);
    p.pending.update_check[0].resolve(FEED);
    await check;
    p.checks.laterUpdate();
    const install = p.checks.installUpdate();
    expect(p.state().phase).toEqual({ kind: 'downloading', done: 0, total: 0 });
    window.__quillmarDesktop!.update({ type: 'progress', done: 400, total: 1000 });
    expect(p.state().phase).toEqual({ kind: 'downloading', done: 400, total: 1000 });
    p.checks.closeUpdateCard();
    window.__quillmarDesktop!.menu('check-updates');
    expect(p.state()).toMatchObject({ phase: { kind: 'downloading', done: 400 }, open: true, manual: true });
    p.pending.update_download[0].resolve(null);
    await flush();
    expect(p.state().phase).toEqual({ kind: 'installing' });
    expect(p.names().filter((n) => n.startsWith('update_'))).toEqual(['update_check', 'update_download', 'update_check', 'update_install_and_relaunch']);
    p.pending.update_install_and_relaunch[0].reject('The bundle cannot be replaced.');
    await install;
    expect(p.state().phase).toEqual({ kind: 'error', step: 'install', message: 'The bundle cannot be replaced.' });
  });

  it('retries a failed download by installing again, and a failed check by checking', async () => {
    const answers: Record<string, () => Promise<unknown>> = {
      update_check: () => Promise.resolve(FEED),
      update_download: () => Promise.reject('The download stalled.'),
    };
    const p = loadPage({ answer: (name) => (answers[name] ?? (() => Promise.resolve(null)))() });
    await p.checks.checkForUpdates(true);
    await p.checks.installUpdate();
    expect(p.state().phase).toEqual({ kind: 'error', step: 'download', message: 'The download stalled.' });
    await p.checks.retryUpdate();
    expect(p.names().filter((n) => n === 'update_download')).toHaveLength(2);
    answers.update_check = () => Promise.reject(new Error('offline'));
    p.checks.closeUpdateCard();
    await p.checks.checkForUpdates(true);
    expect(p.state().phase).toEqual({ kind: 'error', step: 'check', message: 'offline' });
    await p.checks.retryUpdate();
    expect(p.names().filter((n) => n === 'update_check')).toHaveLength(3);
  });

  it('remembers the postponed version across page loads; an automatic check of it stays closed', async () => {
    const answer = (name: string) => Promise.resolve(name === 'update_check' ? FEED : null);
    const first = loadPage({ answer });
    await first.checks.checkForUpdates(false);
    expect(first.state().open).toBe(true);
    first.checks.laterUpdate();
    expect(local.getItem('qm:update-later')).toBe('1.1.0');

    jest.useFakeTimers();
    const second = loadPage({ answer, autoUpdate: true });
    expect(second.state().later).toBe('1.1.0');
    second.checks.startUpdateChecks();
    jest.advanceTimersByTime(9_999);
    expect(second.names()).toEqual([]);
    jest.advanceTimersByTime(1);
    expect(second.names()).toEqual(['update_check']);
    await jest.advanceTimersByTimeAsync(0);
    expect(second.state()).toMatchObject({ phase: { kind: 'available' }, open: false });
    jest.advanceTimersByTime(4 * 60 * 60 * 1000);
    expect(second.names()).toEqual(['update_check', 'update_check']);
  });

  it('does nothing outside the desktop application', async () => {
    let checks: Checks | undefined;
    jest.isolateModules(() => {
      checks = require('@/updates/checks');
    });
    expect(checks!.updatesSupported).toBe(false);
    await checks!.checkForUpdates(true);
    expect(checks!.useUpdateStore.getState().state.phase.kind).toBe('idle');
  });
});

describe('incoming links', () => {
  it('opens the accept-invite route for each link with an invite, keeps the last payload and drops the rest', async () => {
    const p = loadPage({
      answer: async (name) => (name === 'desktop_take_links' ? ['quillmar://join#AAAA', 'quillmar://open/settings', 'quillmar://join/BBBB_-9'] : null),
    });
    const routes: string[] = [];
    await p.links.takeLinks((path) => routes.push(path));
    expect(routes).toEqual(['/accept-invite', '/accept-invite']);
    expect(p.incoming.takeIncomingInvite()).toBe('BBBB_-9');
    expect(p.incoming.takeIncomingInvite()).toBeNull();
  });

  it('opens the join page with the query of a together join link, without its fragment', async () => {
    const link = 'quillmar://join?v=1&a=10.0.0.4,192.168.1.9&p=51234&s=0123abcd&k=00000000000000000000&n=anna%20%C2%B7%20desk#seen';
    const p = loadPage({ answer: async (name) => (name === 'desktop_take_links' ? [link, 'quillmar://join', 'quillmar://join#CCCC'] : null) });
    const routes: string[] = [];
    await p.links.takeLinks((path) => routes.push(path));
    expect(routes).toEqual(['/join?v=1&a=10.0.0.4,192.168.1.9&p=51234&s=0123abcd&k=00000000000000000000&n=anna%20%C2%B7%20desk', '/accept-invite']);
  });

  it('ignores a failing take; the shell keeps its queue', async () => {
    const p = loadPage({ answer: () => Promise.reject('busy') });
    const routes: string[] = [];
    await expect(p.links.takeLinks((path) => routes.push(path))).resolves.toBeUndefined();
    expect(routes).toEqual([]);
  });

  it('keeps a pending invite with the secrets, not in plain page storage', () => {
    const p = loadPage({ answer: () => Promise.resolve(null) });
    p.incoming.savePendingInvite('CCCC');
    expect(p.incoming.loadPendingInvite()).toBe('CCCC');
    expect([...local.items.keys()]).toEqual(['quillmar:secure.invite.pending']);
    p.incoming.clearPendingInvite();
    expect(p.incoming.loadPendingInvite()).toBeNull();
  });
});
