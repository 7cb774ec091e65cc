// Where the accept-invite screen starts for what it was given: nothing, a payload that does not
// decode (with its error's text), or an invite to confirm.
import { stateFor } from '@/invites/AcceptInviteScreen';
import { encodeInvite } from '@/invites/codec';

const good = encodeInvite({
  serverId: 'abc',
  serverName: 'Den',
  addresses: [{ url: 'http://10.0.0.2:8096', label: 'home' }],
  userName: 'dora',
  password: 'AbcdEfghJkmnPqrs',
  inviter: 'anna',
});
const json = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');

test.each<[string, string | null, string, string | undefined]>([
  ['no payload', null, 'paste', undefined],
  ['a cut payload', good.slice(0, -3) + '*', 'paste', 'This invite link is not complete. Copy the full link and try again.'],
  ['a newer version', json({ v: 2 }), 'paste', 'This invite is from a newer version of Quillmar. Update the app, then open the link again.'],
  ['a bad address', json({ v: 1, sid: 'abc', sn: 'Den', a: [['file:///etc', 'h']], u: 'dora', p: 'AbcdEfghJkmnPqrs', by: '' }), 'paste', 'The server address in this invite is not correct. Ask for a new invite.'],
  ['a good invite', good, 'confirm', undefined],
])('%s', (_, payload, step, error) => {
  const state = stateFor(payload);
  expect(state.step).toEqual(error === undefined ? { name: step } : { name: step, error });
  expect(state.invite?.userName).toBe(step === 'confirm' ? 'dora' : undefined);
});
