// A 401 to a signed-in request, with a session left by an earlier page.
localStorage.setItem('quillmar:session.active', JSON.stringify({ serverId: 's1', userId: 'u1', serverName: 'Living room' }));

const { onUnauthorized } = require('../../src/session/unauthorized') as typeof import('../../src/session/unauthorized');
const { getSession } = require('../../src/session/session') as typeof import('../../src/session/session');
const { useToastStore } = require('../../src/ui/toast') as typeof import('../../src/ui/toast');

it('signs out once and says which server ended the session', async () => {
  expect(getSession()?.serverName).toBe('Living room');
  onUnauthorized();
  onUnauthorized();
  await new Promise((resolve) => setTimeout(resolve, 0));

  expect(getSession()).toBeNull();
  expect(localStorage.getItem('quillmar:session.active')).toBeNull();
  const shown = useToastStore.getState().current;
  expect(shown).toMatchObject({ id: 1, text: 'Your session on Living room ended. Sign in again.' });

  onUnauthorized();
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(useToastStore.getState().current).toBe(shown);
});
