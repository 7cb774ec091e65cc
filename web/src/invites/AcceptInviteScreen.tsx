// "Join with an invite": an invite link becomes a signed-in account on the inviter's server, and
// the one-time password in it gives way to the person's own.
import { useEffect, useRef, useState } from 'react';
import { ScrollView, StyleSheet, Text, View } from 'react-native';
import { router } from 'expo-router';

import { completeSignIn } from '@/accounts/flows';
import { sessionStore } from '@/accounts/store';
import { describeError } from '@/api/client';
import { offerInviteExtensions } from '@/extensions/install';
import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { TextField } from '@/ui/kit';
import { joinWith, passwordProblem, setOwnPassword, tunnelName, unreachableAdvice, type Joined } from './accept';
import { decodeInvite, inviteErrorText, needsTunnel, payloadFromText, savedAddresses, type Invite } from './codec';
import { clearPendingInvite, loadPendingInvite, savePendingInvite, takeIncomingInvite, useIncomingInvite } from './incoming';
import { INVITE_SITE } from './site';

type Step =
  | { name: 'paste'; error?: string }
  | { name: 'confirm' }
  | { name: 'joining' }
  | { name: 'unreachable' }
  | { name: 'failed'; text: string }
  | { name: 'password'; joined: Joined };

interface State {
  invite: Invite | null;
  payload: string | null;
  step: Step;
}

export function stateFor(payload: string | null): State {
  if (payload === null) return { invite: null, payload: null, step: { name: 'paste' } };
  const decoded = decodeInvite(payload);
  if (!decoded.ok) return { invite: null, payload: null, step: { name: 'paste', error: inviteErrorText(decoded.error) } };
  return { invite: decoded.invite, payload, step: { name: 'confirm' } };
}

const NOT_A_LINK = 'This is not an invite link. Copy the full link from the message.';
const SKIP_WARNING =
  'Anyone with the invite link can sign in as you until you set a password. You can set it later in the Jellyfin web app, under Profile.';

const canReadClipboard = () => typeof navigator !== 'undefined' && typeof navigator.clipboard?.readText === 'function';

function goBack() {
  if (router.canGoBack()) router.back();
  else router.replace('/');
}

export function AcceptInviteScreen() {
  const s = useStyles(makeStyles);
  const [state, setState] = useState<State>(() => stateFor(useIncomingInvite.getState().payload ?? loadPendingInvite()));
  const [text, setText] = useState('');
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const [passwordError, setPasswordError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [skipAsked, setSkipAsked] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    // The screen shows the incoming invite already; taking it keeps it from opening twice.
    takeIncomingInvite();
    // A link that arrives while the screen is open replaces what it shows.
    const unsubscribe = useIncomingInvite.subscribe((incoming) => {
      if (incoming.payload === null) return;
      setState(stateFor(takeIncomingInvite()));
    });
    return () => {
      mounted.current = false;
      unsubscribe();
    };
  }, []);

  const { invite, step } = state;
  const set = (next: Step) => mounted.current && setState((current) => ({ ...current, step: next }));

  function open(from: string) {
    const payload = payloadFromText(from);
    if (payload === null) return set({ name: 'paste', error: NOT_A_LINK });
    setState(stateFor(payload));
  }

  async function paste() {
    try {
      const clip = await navigator.clipboard.readText();
      setText(clip);
      open(clip);
    } catch {
      set({ name: 'paste', error: NOT_A_LINK });
    }
  }

  async function join() {
    if (invite === null || state.payload === null) return;
    set({ name: 'joining' });
    // Kept only until the join ends, so that an interrupted one can go on after a restart.
    savePendingInvite(state.payload);
    sessionStore().getState().addServer({ serverId: invite.serverId, serverName: invite.serverName, addresses: savedAddresses(invite) });
    const outcome = await joinWith(invite);
    if (outcome.step === 'password') set({ name: 'password', joined: outcome.joined });
    else if (outcome.step === 'unreachable') set({ name: 'unreachable' });
    else set({ name: 'failed', text: outcome.text });
  }

  function finish(joined: Joined) {
    if (invite === null) return;
    clearPendingInvite();
    if (invite.extensions && invite.extensions.length > 0) offerInviteExtensions(invite.extensions);
    completeSignIn({ url: joined.url, serverId: invite.serverId, serverName: invite.serverName, version: joined.version }, joined.result);
    sessionStore().getState().addServer({ serverId: invite.serverId, serverName: invite.serverName, addresses: savedAddresses(invite) });
    router.replace('/');
  }

  async function savePassword(joined: Joined) {
    if (invite === null) return;
    const problem = passwordProblem(first, second);
    if (problem !== null) return setPasswordError(problem);
    setPasswordError(null);
    setSaving(true);
    try {
      await setOwnPassword(joined, invite.password, first);
      finish(joined);
    } catch (failure) {
      if (mounted.current) setPasswordError(`${describeError(failure).title}. Try again.`);
    } finally {
      if (mounted.current) setSaving(false);
    }
  }

  function close() {
    clearPendingInvite();
    goBack();
  }

  const tunnel = invite === null ? null : needsTunnel(invite.addresses);
  const serverName = invite?.serverName ?? '';

  let body;
  if (step.name === 'paste') {
    body = (
      <>
        <Title text="Join with an invite" />
        <Text style={s.text}>
          {`Paste the invite link from the message you got. It starts with ${INVITE_SITE}. If the invite page copied the link for you, Paste invite reads it.`}
        </Text>
        <TextField
          label="Invite link"
          value={text}
          onChangeText={setText}
          placeholder={`${INVITE_SITE}#…`}
          autoCapitalize="none"
          autoCorrect={false}
          onSubmitEditing={() => text.trim() !== '' && open(text)}
        />
        {step.error !== undefined && <Text style={s.error}>{step.error}</Text>}
        <Button title="Open invite" onPress={() => open(text)} disabled={text.trim() === ''} />
        {canReadClipboard() && <Button variant="tonal" title="Paste invite" onPress={() => void paste()} />}
        <Button variant="text" title="Cancel" onPress={goBack} />
      </>
    );
  } else if (invite !== null && (step.name === 'confirm' || step.name === 'joining')) {
    body = (
      <>
        <Title text={`Join ${serverName}?`} />
        <Text style={s.text}>{`${invite.inviter.trim() !== '' ? `${invite.inviter.trim()} invited you. ` : ''}You join as ${invite.userName}. Next, you set your own password.`}</Text>
        {tunnel !== null && (
          <View style={s.card}>
            <Text style={s.cardText}>{`Connect to ${serverName}'s ${tunnelName(tunnel)} first, then tap Join.`}</Text>
          </View>
        )}
        <Button title={step.name === 'joining' ? 'Joining' : 'Join'} onPress={() => void join()} loading={step.name === 'joining'} disabled={step.name === 'joining'} />
        <Button variant="text" title="Not now" onPress={goBack} disabled={step.name === 'joining'} />
      </>
    );
  } else if (step.name === 'unreachable') {
    body = (
      <>
        <Title text={`Cannot reach ${serverName} yet`} />
        <Text style={s.text}>{`${unreachableAdvice(tunnel)} and tap Try again. The invite stays on this device, and ${serverName} is in your servers.`}</Text>
        <Button title="Try again" onPress={() => void join()} />
        <Button variant="text" title="Later" onPress={goBack} />
      </>
    );
  } else if (step.name === 'failed') {
    body = (
      <>
        <Title text="Could not join" />
        <Text style={s.text}>{step.text}</Text>
        <Button title="Close" onPress={close} />
      </>
    );
  } else if (step.name === 'password' && invite !== null) {
    const joined = step.joined;
    body = (
      <>
        <Title text="Set your password" />
        <Text style={s.text}>{`You are in ${serverName} as ${invite.userName}. The password in the invite is for one use. Set your own password now.`}</Text>
        <TextField label="New password" value={first} onChangeText={setFirst} secureTextEntry autoComplete="new-password" autoCapitalize="none" />
        <TextField label="New password again" value={second} onChangeText={setSecond} secureTextEntry autoComplete="new-password" autoCapitalize="none" />
        {passwordError !== null && <Text style={s.error}>{passwordError}</Text>}
        <Button title="Save password" onPress={() => void savePassword(joined)} disabled={first === '' || second === '' || saving} loading={saving} />
        {skipAsked && <Text style={s.warning}>{SKIP_WARNING}</Text>}
        <Button variant="text" title={skipAsked ? 'Skip for now' : 'Skip'} onPress={() => (skipAsked ? finish(joined) : setSkipAsked(true))} disabled={saving} />
      </>
    );
  }

  return (
    <ScrollView style={s.page} contentContainerStyle={s.content} keyboardShouldPersistTaps="handled">
      <View style={s.column}>{body}</View>
    </ScrollView>
  );
}

function Title({ text }: { text: string }) {
  const s = useStyles(makeStyles);
  return (
    <Text role="heading" aria-level={1} style={s.title}>
      {text}
    </Text>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, backgroundColor: c.bg },
    content: { flexGrow: 1, justifyContent: 'center', padding: spacing.xxl },
    column: { width: '100%', maxWidth: sizes.formMaxWidth, alignSelf: 'center', alignItems: 'stretch', gap: spacing.md },
    title: { ...font('title2'), color: c.text, textAlign: 'center' },
    text: { ...font('body'), color: c.text2, textAlign: 'center' },
    error: { ...font('subheadline'), color: c.danger },
    warning: { ...font('footnote'), color: c.danger, textAlign: 'center' },
    card: { backgroundColor: c.surface, borderRadius: radius.lg, padding: spacing.lg },
    cardText: { ...font('subheadline'), color: c.text },
  });
