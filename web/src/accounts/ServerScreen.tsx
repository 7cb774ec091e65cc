// The page of one saved server: how it is reached, its addresses and their order, the connection
// mode, its users, invitations and removal.
import { useEffect, useRef, useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';
import { router } from 'expo-router';

import { EXAMPLE_SERVER_URL } from '@/api/calls';
import { buildUserImageUrl } from '@/api/media';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Chip } from '@/ui/Chip';
import { EmptyState } from '@/ui/EmptyState';
import { Icon } from '@/ui/Icon';
import { ActionRow, Avatar, Group, InfoRow, SettingsPage, SettingsRow, Sheet, TextField } from '@/ui/kit';
import { Touchable } from '@/ui/Touchable';
import { moveAddress, pageIsHttps, staleSince, type AddressKind, type ServerAddress } from './addresses';
import { ConnectionStatus } from './ConnectionStatus';
import { useConnection, type ConnectionState } from './connection';
import { openAddUser, removeServerFlow, signOutUser, switchAccount } from './flows';
import { findServer, type SavedServer, type SavedUser, type ServerMode } from './model';
import { checkAgain } from './reachability';
import {
  addressRowLabel,
  addressStatus,
  findAddresses,
  guessTypedKind,
  inUse,
  kindText,
  offerText,
  offersQuickRemove,
  saveAddress,
  withOfferFirst,
  type FindState,
} from './serverScreen';
import { sessionStore, useAccounts, useSession } from './store';
import { useIsAdministrator } from './queries';

const AVATAR = 30;
export const SETTINGS_ROUTE = '/(tabs)/(home)/settings';

/** Stores the server's addresses and asks them again. */
function storeAddresses(serverId: string, addresses: ServerAddress[]) {
  sessionStore().getState().updateServer(serverId, { addresses });
  void checkAgain(serverId);
}

/** The user's picture where the server has one, from the session's address when on it. */
export function userImageUrl(server: SavedServer, user: SavedUser, size: number): string | null {
  if (user.userImageTag === null) return null;
  const session = sessionStore().getState().session;
  const token = sessionStore().getState().tokenFor({ serverId: server.id, userId: user.userId });
  const base = session !== null && session.serverId === server.id ? session.serverUrl : (server.lastUrl ?? server.addresses[0]?.url ?? null);
  if (base === null) return null;
  return buildUserImageUrl({ baseUrl: base, token, serverId: server.id }, user.userId, user.userImageTag, size);
}

// ---- Addresses ------------------------------------------------------------------------------

function AddressRow({
  server,
  address,
  index,
  connection,
  onPress,
}: {
  server: SavedServer;
  address: ServerAddress;
  index: number;
  connection: ConnectionState;
  onPress(): void;
}) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  // Staleness as it was when the row appeared, so an answer arriving now does not flip it.
  const [staleAt] = useState(() => staleSince(address, Date.now()));
  const status = addressStatus(address, connection, staleAt, pageIsHttps());
  const used = inUse(address, connection);
  const removable = offersQuickRemove(address, server, connection, staleAt);
  const label = addressRowLabel(index + 1, address, status.text, used);
  return (
    <View style={s.addressRow}>
      <Touchable kind="row" onPress={onPress} accessibilityRole="button" accessibilityLabel={label} style={s.addressMain}>
        <Icon name={address.kind === 'internal' ? 'house' : 'globe'} size={17} color={c.accent} />
        <View style={s.addressTexts}>
          <Text numberOfLines={1} style={s.url}>
            {address.url}
          </Text>
          <Text numberOfLines={2} style={[s.status, status.warning && { color: c.warning }]}>
            {`${kindText(address.kind)} · ${status.text}`}
          </Text>
        </View>
        {used && (
          <View style={[s.badge, { backgroundColor: c.accentSoft }]}>
            <Text style={[s.badgeText, { color: c.accent }]}>In use</Text>
          </View>
        )}
      </Touchable>
      {removable && (
        <Button
          variant="smallTonal"
          title="Remove"
          accessibilityLabel={`Remove ${address.url}`}
          onPress={() => storeAddresses(server.id, server.addresses.filter((_, i) => i !== index))}
        />
      )}
    </View>
  );
}

function FindCard({ state, onAdd, onDismiss }: { state: FindState; onAdd(url: string): void; onDismiss(): void }) {
  const s = useStyles(makeStyles);
  if (state.kind === 'idle' || state.kind === 'busy') return null;
  if (state.kind !== 'offer') {
    return (
      <View style={s.card}>
        <Text style={s.cardText}>{state.text}</Text>
      </View>
    );
  }
  return (
    <View style={s.card}>
      <Text style={s.cardText}>{offerText(state)}</Text>
      <View style={s.cardButtons}>
        <Button variant="text" title="Not now" onPress={onDismiss} />
        <Button variant={state.answers ? 'small' : 'smallTonal'} title={state.answers ? 'Add as internal address' : 'Add anyway'} onPress={() => onAdd(state.url)} />
      </View>
    </View>
  );
}

type SheetTarget = { index: number } | 'new' | null;

function AddressSheet({ server, target, onClose }: { server: SavedServer; target: SheetTarget; onClose(): void }) {
  const s = useStyles(makeStyles);
  const editing = target !== null && target !== 'new' ? server.addresses[target.index] : undefined;
  const index = target !== null && target !== 'new' ? target.index : null;
  const [text, setText] = useState(editing?.url ?? '');
  const [kind, setKind] = useState<AddressKind>(editing?.kind ?? 'internal');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [unchecked, setUnchecked] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const change = (value: string) => {
    setText(value);
    if (editing === undefined) setKind(guessTypedKind(value));
  };

  const store = (addresses: ServerAddress[]) => {
    storeAddresses(server.id, addresses);
    onClose();
  };

  const save = async () => {
    setError(null);
    setUnchecked(null);
    setNotice(null);
    setBusy(true);
    try {
      const outcome = await saveAddress({ server, index, text, kind, pageHttps: pageIsHttps() });
      if (outcome.kind === 'save') store(outcome.addresses);
      else {
        setError(outcome.text);
        setUnchecked(outcome.unchecked ?? null);
      }
    } finally {
      setBusy(false);
    }
  };

  const saveUnchecked = () => {
    if (unchecked === null) return;
    const addresses = [...server.addresses];
    if (index === null) addresses.push({ url: unchecked, kind });
    else addresses[index] = { ...addresses[index], url: unchecked, kind };
    store(addresses);
  };

  const move = (to: number) => {
    if (index === null) return;
    store(moveAddress(server.addresses, index, to));
  };

  const remove = () => {
    if (index === null) return;
    if (server.addresses.length <= 1) {
      setNotice('A server needs one address. Add another address first.');
      return;
    }
    store(server.addresses.filter((_, i) => i !== index));
  };

  const last = server.addresses.length - 1;
  return (
    <Sheet visible={target !== null} title={editing ? 'Edit address' : 'Add address'} onClose={onClose} closeLabel="Cancel">
      <View style={s.sheetBody}>
        <TextField
          label="Address"
          value={text}
          onChangeText={change}
          placeholder={EXAMPLE_SERVER_URL}
          autoCapitalize="none"
          autoCorrect={false}
          keyboardType="url"
          onSubmitEditing={() => void save()}
        />
        <View style={s.chips} role="radiogroup" aria-label="Kind">
          <Chip label="Internal" icon="house" role="radio" selected={kind === 'internal'} accessibilityLabel="Internal: home network" onPress={() => setKind('internal')} />
          <Chip label="External" icon="globe" role="radio" selected={kind === 'external'} accessibilityLabel="External: internet" onPress={() => setKind('external')} />
        </View>
        <Text style={s.hint}>Internal is an address on your home network. External is an address on the internet.</Text>
        {error !== null && (
          <Text role="alert" style={s.error}>
            {error}
          </Text>
        )}
        {notice !== null && (
          <Text role="alert" style={s.error}>
            {notice}
          </Text>
        )}
        {unchecked !== null && <Button variant="tonal" title="Save without a check" onPress={saveUnchecked} />}
        <Button title={editing ? 'Save' : 'Add'} loading={busy} disabled={text.trim() === ''} onPress={() => void save()} />
        {editing !== undefined && index !== null && (
          <View style={s.sheetActions}>
            <Button variant="tonal" title="Move up" icon="arrow.up" disabled={index === 0} onPress={() => move(index - 1)} />
            <Button variant="tonal" title="Move down" icon="arrow.down" disabled={index === last} onPress={() => move(index + 1)} />
            <Button variant="tonal" title="Remove" icon="trash" onPress={remove} />
          </View>
        )}
      </View>
    </Sheet>
  );
}

function AddressesGroup({ server, connection }: { server: SavedServer; connection: ConnectionState }) {
  const [target, setTarget] = useState<SheetTarget>(null);
  const [find, setFind] = useState<FindState>({ kind: 'idle' });
  // A new sheet for every opening, so it starts from the address it edits.
  const [sheetKey, setSheetKey] = useState(0);
  const open = (next: SheetTarget) => {
    setSheetKey((k) => k + 1);
    setTarget(next);
  };
  const runFind = async () => {
    setFind({ kind: 'busy' });
    setFind(await findAddresses(server, connection));
  };
  const addOffer = (url: string) => {
    setFind({ kind: 'idle' });
    storeAddresses(server.id, withOfferFirst(server.addresses, url));
  };
  return (
    <>
      <Group
        title="Addresses"
        footer="The app tries every address at the same time and uses the first one in this list that answers. It sends your sign-in only to an address where this server answers."
      >
        {server.addresses.map((address, i) => (
          <AddressRow key={address.url} server={server} address={address} index={i} connection={connection} onPress={() => open({ index: i })} />
        ))}
        {find.kind !== 'idle' && find.kind !== 'busy' && <FindCard state={find} onAdd={addOffer} onDismiss={() => setFind({ kind: 'idle' })} />}
        <SettingsRow icon="plus" label="Add address" onPress={() => open('new')} chevron={false} />
        <SettingsRow
          icon="magnifyingglass"
          label={find.kind === 'busy' ? 'Finding addresses' : 'Find addresses'}
          disabled={find.kind === 'busy'}
          onPress={() => void runFind()}
          chevron={false}
        />
      </Group>
      {target !== null && <AddressSheet key={sheetKey} server={server} target={target} onClose={() => setTarget(null)} />}
    </>
  );
}

// ---- Connection, users, invite ----------------------------------------------------------------

const MODES: { mode: ServerMode; label: string; icon: string }[] = [
  { mode: 'auto', label: 'Automatic', icon: 'gauge' },
  { mode: 'internal', label: 'Always internal', icon: 'house' },
  { mode: 'external', label: 'Always external', icon: 'globe' },
];

function ConnectionGroup({ server }: { server: SavedServer }) {
  return (
    <Group title="Connection" footer="Automatic uses the first address that answers. Always internal and Always external use only the addresses of that kind.">
      {MODES.map(({ mode, label, icon }) => (
        <SettingsRow
          key={mode}
          icon={icon}
          label={label}
          role="radio"
          checked={server.mode === mode}
          onPress={() => {
            sessionStore().getState().updateServer(server.id, { mode });
            void checkAgain(server.id);
          }}
        />
      ))}
    </Group>
  );
}

function UserRow({ server, user, active }: { server: SavedServer; user: SavedUser; active: boolean }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const ref = { serverId: server.id, userId: user.userId };
  return (
    <View style={s.userRow}>
      <Touchable
        kind="row"
        style={s.userMain}
        accessibilityRole="button"
        accessibilityLabel={active ? `${user.userName}, active` : `Switch to ${user.userName}`}
        onPress={() => void switchAccount(ref)}
      >
        <Avatar name={user.userName} imageUrl={userImageUrl(server, user, AVATAR * 2)} size={AVATAR} />
        <Text numberOfLines={1} style={s.userName}>
          {user.userName}
        </Text>
        {active && <Icon name="checkmark" size={17} color={c.accent} weight="semibold" />}
      </Touchable>
      <Touchable kind="plain" accessibilityRole="button" accessibilityLabel={`Sign ${user.userName} out`} onPress={() => void signOutUser(ref)} hitSlop={spacing.sm}>
        <Text style={[s.signOut, { color: c.danger }]}>Sign out</Text>
      </Touchable>
    </View>
  );
}

function UsersGroup({ server }: { server: SavedServer }) {
  const session = useSession();
  return (
    <Group title="Users" footer="Tap a user to switch to it.">
      {server.users.map((user) => (
        <UserRow key={user.userId} server={server} user={user} active={session !== null && session.serverId === server.id && session.userId === user.userId} />
      ))}
      <SettingsRow icon="person.badge.plus" label="Add user" onPress={() => openAddUser(server.id)} chevron={false} />
    </Group>
  );
}

export function InviteSection({ serverId }: { serverId: string }) {
  const admin = useIsAdministrator(serverId);
  if (!admin) return null;
  return (
    <Group footer="Add a person to this server and send them a link. They tap it, get the app and are signed in.">
      <SettingsRow icon="person.badge.plus" label="Invite someone" onPress={() => router.push(`/invite/${serverId}`)} />
    </Group>
  );
}

// ---- The screen -----------------------------------------------------------------------------

export function ServerScreen({ id }: { id: string }) {
  const accounts = useAccounts();
  const server = findServer(accounts, id);
  const connection = useConnection(server?.id ?? null);
  const status = connection.status;
  const checked = useRef<string | null>(null);
  useEffect(() => {
    if (server === null || status !== 'unknown' || checked.current === server.id) return;
    checked.current = server.id;
    void checkAgain(server.id);
  }, [server, status]);

  if (server === null) {
    return (
      <SettingsPage title="Server">
        <EmptyState icon="server.rack" title="This server is not saved" message="It was removed from this device." />
      </SettingsPage>
    );
  }

  const remove = async () => {
    if (!(await removeServerFlow(server.id))) return;
    if (router.canGoBack()) router.back();
    else router.replace(SETTINGS_ROUTE);
  };

  return (
    <SettingsPage title={server.name}>
      <View style={{ marginTop: spacing.lg }}>
        <ConnectionStatus serverId={server.id} inset />
      </View>
      <AddressesGroup server={server} connection={connection} />
      <ConnectionGroup server={server} />
      <UsersGroup server={server} />
      <InviteSection serverId={server.id} />
      <Group title="About">
        <InfoRow label="Name" value={server.name} />
        <InfoRow label="Version" value={server.version ? `Jellyfin ${server.version}` : 'Unknown'} />
      </Group>
      <Group>
        <ActionRow label="Remove server" onPress={() => void remove()} />
      </Group>
    </SettingsPage>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    addressRow: { flexDirection: 'row', alignItems: 'center', paddingRight: spacing.md, gap: spacing.sm },
    addressMain: { flex: 1, flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.sm, minHeight: 56 },
    addressTexts: { flex: 1, gap: spacing.xxs },
    url: { ...font('body'), color: c.text },
    status: { ...font('footnote'), color: c.text2 },
    badge: { borderRadius: radius.pill, paddingHorizontal: spacing.sm, paddingVertical: spacing.xxs },
    badgeText: { ...font('caption1'), fontWeight: '600' },
    card: { padding: spacing.lg, gap: spacing.sm },
    cardText: { ...font('subheadline'), color: c.text },
    cardButtons: { flexDirection: 'row', justifyContent: 'flex-end', alignItems: 'center', gap: spacing.sm },
    sheetBody: { gap: spacing.md, paddingVertical: spacing.md },
    chips: { flexDirection: 'row', gap: spacing.sm },
    hint: { ...font('footnote'), color: c.text2 },
    error: { ...font('footnote'), color: c.danger },
    sheetActions: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
    userRow: { flexDirection: 'row', alignItems: 'center', paddingRight: spacing.lg, gap: spacing.md },
    userMain: { flex: 1, flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, minHeight: 48 },
    userName: { ...font('body'), color: c.text, flex: 1 },
    signOut: { ...font('subheadline') },
  });
