// "Invite someone": an administrator makes a hidden user with a one-time password and hands out
// one link for it, sees the invites nobody has used yet, and sends or cancels them again.
import type { Api } from '@jellyfin/sdk';
import { useEffect, useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { findServer } from '@/accounts/model';
import { useAccounts, useSession } from '@/accounts/store';
import { apiForSession } from '@/accounts/useApi';
import { describeError } from '@/api/client';
import { sameServerId } from '@/api/serverId';
import { extensionsForInvite } from '@/extensions/install';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { confirmDestructive } from '@/ui/confirm';
import { EmptyState } from '@/ui/EmptyState';
import { Icon } from '@/ui/Icon';
import { Group, SettingsPage, SettingsRow, TextField } from '@/ui/kit';
import { QrCode } from '@/ui/QrCode';
import { toast } from '@/ui/toast';
import { inviteLink, inviteMessage, LIMITS, needsTunnel, type Invite, type InviteAddress } from './codec';
import {
  addRecord,
  addressChoices,
  addressWarning,
  chosenAddresses,
  LABEL_TEXT,
  makeOneTimePassword,
  NAME_MAX,
  pendingInvites,
  pruneRecords,
  readRecords,
  removeRecord,
  secureRandom,
  usernameFor,
  writeRecords,
  type InviteOptions,
  type SentInvite,
} from './making';
import { createInvitedUser, deleteUser, getLibraries, getUsers, sendFailureText, setPasswordAsAdmin, type LibraryChoice } from './server';
import { canCopy, copyText, shareInvite } from './share';

const SAMPLE_NAME = 'Maria Lopez';
const NO_RANDOM = 'This app version cannot make a safe password. Update the app, or invite from the web app.';

interface Card {
  userId: string;
  userName: string;
  link: string;
  message: string;
}

type Pending = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; list: SentInvite[] };
type Libraries = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; list: LibraryChoice[] };

const withoutScheme = (url: string) => url.replace(/^https?:\/\//i, '');

function inviteDate(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString();
}

export function InviteScreen({ serverId }: { serverId: string }) {
  const session = useSession();
  const server = findServer(useAccounts(), serverId);
  if (session === null || server === null || !sameServerId(session.serverId, server.id)) {
    return (
      <SettingsPage title="Invite someone">
        <EmptyState icon="person.badge.plus" title="Switch to this server first" message="Invites use your account on this server." />
      </SettingsPage>
    );
  }
  return <InviteForm key={`${server.id}.${session.userId}`} />;
}

/** This server's invites nobody has used yet; the records of used and removed ones are dropped. */
async function pendingList(api: Api, serverId: string): Promise<Pending> {
  try {
    const users = await getUsers(api);
    const records = readRecords();
    writeRecords(pruneRecords(records, serverId, users));
    return { state: 'ready', list: pendingInvites(records, serverId, users) };
  } catch {
    return { state: 'failed' };
  }
}

function InviteForm() {
  const s = useStyles(makeStyles);
  const session = useSession()!;
  const server = findServer(useAccounts(), session.serverId)!;
  const api = apiForSession(session).api;
  const serverName = server.name;

  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [card, setCard] = useState<Card | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [libraries, setLibraries] = useState<Libraries>({ state: 'loading' });
  // null: every library, also new ones.
  const [checked, setChecked] = useState<Set<string> | null>(null);
  const [allowDownloads, setAllowDownloads] = useState(true);
  const [allowRemote, setAllowRemote] = useState(true);
  const [markedVpn, setMarkedVpn] = useState<Set<string>>(() => new Set());
  const choices = addressChoices(server.addresses, markedVpn);
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(choices.filter((c) => c.chosen).map((c) => c.url)));
  const [extensions] = useState(extensionsForInvite);
  const [withExtensions, setWithExtensions] = useState(true);
  const [pending, setPending] = useState<Pending>({ state: 'loading' });

  const chosenList = chosenAddresses(choices, chosen);
  const warning = addressWarning(chosenList);
  const tunnel = needsTunnel(chosenList);

  const reloadPending = () => void pendingList(api, server.id).then(setPending);

  useEffect(() => {
    pendingList(api, server.id).then(setPending);
    getLibraries(api).then(
      (list) => setLibraries({ state: 'ready', list }),
      () => setLibraries({ state: 'failed' }),
    );
  }, [api, server.id]);

  const libraryList = libraries.state === 'ready' ? libraries.list : [];
  const isChecked = (id: string) => checked === null || checked.has(id);
  const checkedCount = libraryList.filter((l) => isChecked(l.id)).length;
  const allLibraries = checked === null || checkedCount === libraryList.length;
  const libraryFooter = allLibraries ? 'All libraries, also new ones.' : `${checkedCount} of ${libraryList.length} libraries.`;

  function toggleLibrary(id: string) {
    const next = new Set(checked ?? libraryList.map((l) => l.id));
    if (next.has(id)) next.delete(id);
    else next.add(id);
    // Every library checked again means all of them, also those added later.
    setChecked(libraryList.every((l) => next.has(l.id)) ? null : next);
  }

  function options(): InviteOptions {
    const ids = allLibraries || libraries.state !== 'ready' ? null : libraryList.filter((l) => isChecked(l.id)).map((l) => l.id);
    return { libraryIds: ids, allowDownloads, allowRemote };
  }

  function makeInvite(userName: string, password: string, addresses: InviteAddress[]): Invite {
    const invite: Invite = { serverId: server.id, serverName, addresses, userName, password, inviter: session.userName };
    if (withExtensions && extensions.length > 0) invite.extensions = extensions.slice(0, LIMITS.extensions);
    return invite;
  }

  async function showAndShare(userId: string, invite: Invite) {
    const link = inviteLink(invite);
    const message = inviteMessage({ inviter: invite.inviter, serverName }, link);
    setCard({ userId, userName: invite.userName, link, message });
    await share(message);
  }

  async function share(message: string) {
    const shared = await shareInvite(message, `Join ${serverName}`);
    if (shared === 'copied') toast('The invite is copied. Paste it in a message.');
    else if (shared === 'failed') toast('Could not open the share sheet. Use the QR code or copy the link.');
  }

  async function send() {
    const userName = usernameFor(name);
    if (userName === '') return setError('Enter a name with letters or numbers.');
    if (chosenList.length === 0) return setError('Choose at least one address.');
    const random = secureRandom();
    if (random === null) return setError(NO_RANDOM);
    setError(null);
    setSending(true);
    try {
      const password = makeOneTimePassword(random);
      const user = await createInvitedUser(api, userName, password, options());
      const userId = user.Id!;
      const made = user.Name || userName;
      writeRecords(addRecord(readRecords(), { serverId: server.id, userId, userName: made, createdAt: new Date().toISOString() }));
      setName('');
      reloadPending();
      await showAndShare(userId, makeInvite(made, password, chosenList));
    } catch (failure) {
      setError(sendFailureText(failure, userName));
    } finally {
      setSending(false);
    }
  }

  async function resend(record: SentInvite) {
    const random = secureRandom();
    if (random === null) return void toast('This app version cannot make a safe password.');
    // A link without an address could not be opened; the old one keeps working meanwhile.
    if (chosenList.length === 0) return void toast('Choose at least one address.');
    try {
      const password = makeOneTimePassword(random);
      await setPasswordAsAdmin(api, record.userId, password);
      await showAndShare(record.userId, makeInvite(record.userName, password, chosenList));
    } catch (failure) {
      toast(describeError(failure).title);
    }
  }

  async function cancel(record: SentInvite) {
    const ok = await confirmDestructive(
      `Cancel the invite for ${record.userName}?`,
      `This deletes the user ${record.userName} from ${serverName}. The invite link stops working.`,
      'Cancel invite',
    );
    if (!ok) return;
    try {
      await deleteUser(api, record.userId);
      writeRecords(removeRecord(readRecords(), record));
      if (card?.userId === record.userId) setCard(null);
      reloadPending();
      toast(`The invite for ${record.userName} is cancelled.`);
    } catch (failure) {
      toast(describeError(failure).title);
    }
  }

  async function copyLink(link: string) {
    toast((await copyText(link)) ? 'The link is copied.' : 'Could not copy the link.');
  }

  function toggleAddress(url: string) {
    const next = new Set(chosen);
    if (next.has(url)) next.delete(url);
    else next.add(url);
    setChosen(next);
  }

  function markVpn(url: string, on: boolean) {
    const next = new Set(markedVpn);
    if (on) next.add(url);
    else next.delete(url);
    setMarkedVpn(next);
    if (on) setChosen(new Set(chosen).add(url));
  }

  return (
    <SettingsPage title="Invite someone">
      {card !== null && (
        <Group
          title={`Invite for ${card.userName}`}
          footer="Show the QR code to a person in the same room. The link has a one-time password: send it only to this person."
        >
          <View style={s.card}>
            <InviteQr link={card.link} serverName={serverName} />
            <View style={s.buttons}>
              <Button variant="tonal" title="Share again" onPress={() => void share(card.message)} />
              {canCopy() && <Button variant="tonal" title="Copy link" onPress={() => void copyLink(card.link)} />}
              <Button variant="text" title="Done" onPress={() => setCard(null)} />
            </View>
          </View>
        </Group>
      )}

      <Group footer={`The person gets an account on ${serverName} and a link that signs them in. They set their own password after they join.`}>
        <View style={s.form}>
          <TextField
            label="Name"
            accessibilityLabel="Name of the person"
            value={name}
            onChangeText={setName}
            placeholder={SAMPLE_NAME}
            autoCapitalize="words"
            autoCorrect={false}
            maxLength={NAME_MAX}
            onSubmitEditing={() => name.trim() !== '' && void send()}
          />
          {error !== null && <Text style={s.error}>{error}</Text>}
          <Button title="Send invite" onPress={() => void send()} disabled={name.trim() === ''} loading={sending} />
        </View>
      </Group>

      {warning === 'home-only' && (
        <Text style={s.warning}>
          These addresses work only on your home network. Away from home the person cannot connect. Open Options and add an internet, Tailscale or VPN address.
        </Text>
      )}
      {tunnel !== null && (
        <Text style={s.note}>{`The person must connect to your ${tunnel === 'tailscale' ? 'Tailscale' : 'VPN'} first. The invite tells them.`}</Text>
      )}

      <Group>
        <SettingsRow
          icon="slider.horizontal.3"
          label="Options"
          value={optionsOpen ? undefined : allLibraries ? 'All libraries' : libraryFooter.replace(/\.$/, '')}
          onPress={() => setOptionsOpen(!optionsOpen)}
        />
      </Group>

      {optionsOpen && (
        <>
          <Group title="Libraries" footer={libraries.state === 'ready' ? libraryFooter : undefined}>
            {libraries.state === 'loading' && <SettingsRow label="Loading the libraries." />}
            {libraries.state === 'failed' && <SettingsRow label="Could not load the libraries. All libraries stay on." />}
            {libraryList.map((l) => (
              <SettingsRow key={l.id} label={l.name} role="checkbox" checked={isChecked(l.id)} trailing={<Check on={isChecked(l.id)} />} onPress={() => toggleLibrary(l.id)} />
            ))}
          </Group>
          <Group title="Permissions" footer="The person is never an administrator.">
            <SettingsRow label="Allow downloads" role="checkbox" checked={allowDownloads} trailing={<Check on={allowDownloads} />} onPress={() => setAllowDownloads(!allowDownloads)} />
            <SettingsRow label="Allow access away from home" role="checkbox" checked={allowRemote} trailing={<Check on={allowRemote} />} onPress={() => setAllowRemote(!allowRemote)} />
          </Group>
          <Group
            title="Addresses in the invite"
            footer="The app of the person tries these addresses and uses the first one that answers. Home network addresses work only at your home."
          >
            {choices.flatMap((c) => {
              const rows = [
                <SettingsRow
                  key={c.url}
                  label={c.url}
                  value={LABEL_TEXT[c.label]}
                  role="checkbox"
                  checked={chosen.has(c.url)}
                  trailing={<Check on={chosen.has(c.url)} />}
                  accessibilityLabel={`${c.url}, ${LABEL_TEXT[c.label]}`}
                  onPress={() => toggleAddress(c.url)}
                />,
              ];
              const marked = markedVpn.has(c.url);
              if (c.label === 'home' || marked) {
                rows.push(
                  <SettingsRow
                    key={`${c.url} vpn`}
                    label={marked ? 'Not a VPN address' : 'This is a VPN address (WireGuard)'}
                    onPress={() => markVpn(c.url, !marked)}
                    chevron={false}
                  />,
                );
              }
              return rows;
            })}
          </Group>
          {extensions.length > 0 && (
            <Group title="Extensions" footer={`The person gets an offer to add them: ${extensions.map(withoutScheme).join(', ')}`}>
              <SettingsRow label="Include my extensions" role="switch" checked={withExtensions} trailing={<Check on={withExtensions} />} onPress={() => setWithExtensions(!withExtensions)} />
            </Group>
          )}
        </>
      )}

      <Group title="Pending invites" footer="People who did not sign in yet. Resend makes a new link; the old link stops working.">
        {pending.state === 'loading' && <SettingsRow label="Loading." />}
        {pending.state === 'failed' && <SettingsRow label="Could not load the users of this server." />}
        {pending.state === 'ready' && pending.list.length === 0 && <SettingsRow label="No pending invites." />}
        {pending.state === 'ready' &&
          pending.list.map((record) => (
            <View key={record.userId} style={s.pendingRow}>
              <View style={s.pendingText}>
                <Text style={s.pendingName} numberOfLines={1}>
                  {record.userName}
                </Text>
                <Text style={s.pendingDate}>{inviteDate(record.createdAt) === '' ? '' : `Invited ${inviteDate(record.createdAt)}`}</Text>
              </View>
              <Button variant="tonal" title="Resend" accessibilityLabel={`Resend the invite for ${record.userName}`} onPress={() => void resend(record)} />
              <Button variant="text" title="Cancel" accessibilityLabel={`Cancel the invite for ${record.userName}`} onPress={() => void cancel(record)} />
            </View>
          ))}
      </Group>
    </SettingsPage>
  );
}

/** The invite link as a QR code, for a person in the same room to scan. */
export function InviteQr({ link, serverName }: { link: string; serverName: string }) {
  return <QrCode value={link} size={220} label={`QR code of the invite to ${serverName}`} cornerRadius={12} />;
}

function Check({ on }: { on: boolean }) {
  const { c } = useTheme();
  return <View style={{ width: 20, alignItems: 'flex-end' }}>{on && <Icon name="checkmark" size={17} color={c.accent} weight="semibold" />}</View>;
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    card: { alignItems: 'center', padding: spacing.lg, gap: spacing.lg },
    buttons: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm, justifyContent: 'center' },
    form: { padding: spacing.lg, gap: spacing.md },
    error: { ...font('subheadline'), color: c.danger },
    warning: { ...font('footnote'), color: c.danger, marginTop: spacing.lg, marginHorizontal: spacing.lg },
    note: { ...font('footnote'), color: c.text2, marginTop: spacing.lg, marginHorizontal: spacing.lg },
    pendingRow: { flexDirection: 'row', alignItems: 'center', paddingHorizontal: spacing.lg, paddingVertical: spacing.sm, gap: spacing.sm },
    pendingText: { flex: 1, minWidth: 0 },
    pendingName: { ...font('body'), color: c.text },
    pendingDate: { ...font('footnote'), color: c.text2 },
  });
