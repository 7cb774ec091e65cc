// The page's secret store inside the desktop window, as it talks to the shell's keyring
// commands (the bridge is a stand-in: only the real web view has the shell's).
import { clearPageGlobals, installFakeShell } from '../support/shell-fixture';

type PageStores = typeof import('@/accounts/pageStores');

function loadPage(): PageStores {
  let loaded: PageStores | undefined;
  jest.isolateModules(() => {
    loaded = require('@/accounts/pageStores');
  });
  return loaded!;
}

afterEach(() => {
  clearPageGlobals();
  localStorage.clear();
});

// The desktop glue sends commands of its own as it starts; only the keyring's matter here.
const secretCalls = (calls: ReturnType<typeof installFakeShell>) => calls.filter(([name]) => name.startsWith('secrets_'));

const pageSecrets = () => Object.keys(localStorage).filter((key) => key.startsWith('quillmar:secure.'));

test('with a keyring the secrets come from the shell and changes go back to it, never into local storage', async () => {
  localStorage.setItem('quillmar:secure.token.old.user', 'from-before');
  const calls = installFakeShell({
    answer: async (name) => (name === 'secrets_load' ? { secrets: { 'token.s.u': 'tok', 'ext.x.y': 'secret' } } : null),
  });
  const { loadSecrets, secureStore } = loadPage();
  await loadSecrets();
  expect(secureStore.get('token.s.u')).toBe('tok');
  expect(secureStore.get('token.old.user')).toBe('from-before');
  secureStore.set('invite.pending', 'quillmar://join#abc');
  secureStore.remove('ext.x.y');
  await secureStore.flush();
  expect(secretCalls(calls)).toEqual([
    ['secrets_load', undefined],
    ['secrets_set', { key: 'token.old.user', value: 'from-before' }],
    ['secrets_set', { key: 'invite.pending', value: 'quillmar://join#abc' }],
    ['secrets_remove', { key: 'ext.x.y' }],
  ]);
  expect(secureStore.get('ext.x.y')).toBeNull();
  expect(pageSecrets()).toEqual([]);
});

test('when the shell finds no Secret Service the secrets stay in local storage', async () => {
  const calls = installFakeShell({ answer: async () => null });
  const { loadSecrets, secureStore } = loadPage();
  await loadSecrets();
  secureStore.set('token.s.u', 'tok');
  expect(localStorage.getItem('quillmar:secure.token.s.u')).toBe('tok');
  expect(secretCalls(calls).map(([name]) => name)).toEqual(['secrets_load']);
});

test('in an ordinary browser nothing is asked of a shell', async () => {
  const { loadSecrets, secureStore } = loadPage();
  await loadSecrets();
  secureStore.set('token.s.u', 'tok');
  expect(secureStore.get('token.s.u')).toBe('tok');
  expect(localStorage.getItem('quillmar:secure.token.s.u')).toBe('tok');
});
