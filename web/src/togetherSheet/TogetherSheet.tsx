// The together sheet: where every together feature meets the user. It starts a nearby session or
// a SyncPlay group, lists what is found, takes a typed code, and shows a running session with its
// people, requests, join code and controls. Each screen places a host for its place; the sheet
// shows in the one the state names.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ActivityIndicator, StyleSheet, Text, TextInput, View } from 'react-native';
import { useStore } from 'zustand';

import { useSession } from '@/accounts/store';
import { useOffline } from '@/accounts/reachability';
import { audioState } from '@/audio/queue';
import { playerState, playerStore } from '@/playback/playerStore';
import { usePlayerStore } from '@/playback/usePlayerStore';
import type { TogetherPlace } from '@/playback/together';
import { startPlayback } from '@/player/player';
import { canSyncPlay, groupStateLabel, syncPlay, syncPlaySupported, syncPlayStateStore } from '@/syncplay';
import { fontFamily, font, radius, spacing, useTheme } from '@/theme';
import { Button, Icon, toast } from '@/ui';
import { Group, Sheet, SettingsRow, Switch } from '@/ui/kit';
import { QrCode } from '@/ui/QrCode';

import { nearby } from '@/together/nearby';
import {
  HELP_DELAY_MS,
  entryKind,
  guestHelp,
  helpCopy,
  helpHeading,
  inNearbySession,
  peopleFooter,
  requestDetail,
  sheetContent,
  sheetTitle,
  spokenCode,
  visibleIcon,
  visibleTo,
  type HelpItem,
  type Platform,
  type TogetherView,
} from '@/together/sheetRules';
import { closeTogetherSheet, useTogetherStore, type TogetherState } from '@/together/state';
import { CODE_NOT_CORRECT, nearbyOn, useTogetherView } from './view';

/** This computer takes the part of the Apple desktop device. */
const PLATFORM: Platform = 'mac';
const HELP_TICK_MS = HELP_DELAY_MS + 50;
const HOST_AUDIO_WAIT_MS = 10_000;
const PLAY_FIRST = 'Play it first, then start the session.';
const NOTE_DOWNLOAD = 'Download this item to share it nearby.';

/** Closing the sheet while only looking for sessions stops looking. */
export function closeSheet(): void {
  closeTogetherSheet();
  const s = useTogetherStore.getState();
  if (s.mode === 'nearby' && (s.phase.name === 'idle' || s.phase.name === 'browsing')) void nearby().stopAll();
}

function currentItem(): BaseItemDto | null {
  const now = playerState().now;
  if (!now) return null;
  if (now.kind === 'video') return now.item;
  const q = audioState().queue;
  return (q.entries[q.index]?.item as BaseItemDto | undefined) ?? now.item ?? null;
}

export function TogetherSheetHost({ where }: { where: TogetherPlace }) {
  const sheet = useTogetherStore((s) => s.sheet);
  const view = useTogetherView();
  const visible = sheet.open && sheet.where === where;
  const item: BaseItemDto | null = sheet.where === 'join' ? null : ((sheet.item as BaseItemDto | null) ?? currentItem());
  const session = useSession();
  const offline = useOffline();

  useEffect(() => {
    if (!visible) return;
    const s = useTogetherStore.getState();
    const inGroup = syncPlayStateStore.getState().mode === 'syncplay';
    if (inGroup || inNearbySession(s)) return;
    if (nearbyOn()) nearby().browse();
    if (session !== null && !offline && syncPlaySupported()) void syncPlay().refreshGroups();
    // Only the opening starts them; what changes later while it is open does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible]);

  if (!visible) return null;
  const title = sheetTitle(view, where, item !== null && entryKind(item) === 'audio');
  return (
    <Sheet visible title={title} onClose={closeSheet}>
      <TogetherSheetContent where={where} item={item} view={view} />
    </Sheet>
  );
}

export function TogetherSheetContent({ where, item, view }: { where: TogetherPlace; item: BaseItemDto | null; view: TogetherState & TogetherView }) {
  const content = sheetContent(view);
  if (content === 'syncplay') return <SyncPlayView item={item} view={view} />;
  if (content === 'session') return <SessionView view={view} />;
  return <StartView where={where} item={item} view={view} />;
}

// ---- Pieces -------------------------------------------------------------------------------------

function Line({ children, tone, spinner, icon }: { children: ReactNode; tone?: 'warning' | 'secondary'; spinner?: boolean; icon?: string }) {
  const { c } = useTheme();
  const color = tone === 'warning' ? c.warning : tone === 'secondary' ? c.text2 : c.text;
  return (
    <View style={styles.line}>
      {spinner && <ActivityIndicator color={c.text2} />}
      {icon !== undefined && <Icon name={icon} size={17} color={tone === 'warning' ? c.warning : c.accent} weight="semibold" />}
      <Text style={[font('body'), { color, flex: 1 }]}>{children}</Text>
    </View>
  );
}

function Label({ text }: { text: string }) {
  const { c } = useTheme();
  return <Text style={[styles.label, { color: c.text2 }]}>{text}</Text>;
}

function Row({ icon, title, detail, trailing, tone }: { icon?: string; title: string; detail?: string; trailing?: ReactNode; tone?: 'warning' }) {
  const { c } = useTheme();
  return (
    <View style={styles.row}>
      {icon !== undefined && <Icon name={icon} size={20} color={tone === 'warning' ? c.warning : c.accent} weight="semibold" />}
      <View style={{ flex: 1 }}>
        <Text style={[font('body'), { color: tone === 'warning' ? c.warning : c.text }]}>{title}</Text>
        {detail ? <Text style={[font('footnote'), { color: c.text2 }]}>{detail}</Text> : null}
      </View>
      {trailing}
    </View>
  );
}

function Rendezvous({ rendezvous }: { rendezvous: TogetherState['rendezvous'] }) {
  if (rendezvous === null) return null;
  return rendezvous.failed ? (
    <Line tone="warning" icon="exclamationmark.triangle">
      {rendezvous.text}
    </Line>
  ) : (
    <Line spinner>{rendezvous.text}</Line>
  );
}

function Notice({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <View role="status">
      <Line tone="secondary">{text}</Line>
    </View>
  );
}

// ---- Start view ---------------------------------------------------------------------------------

function sameAudioPlays(item: BaseItemDto): boolean {
  const now = playerState().now;
  if (now?.kind !== 'audio') return false;
  const q = audioState().queue;
  const current = q.entries[q.index]?.item as BaseItemDto | undefined;
  if (item.Type === 'MusicAlbum') return current?.AlbumId === item.Id;
  if (item.Type === 'Playlist') return q.source?.id === item.Id;
  return current?.Id === item.Id;
}

/** Resolves once the audio can be hosted, or false after a while. */
function whenAudioHostable(): Promise<boolean> {
  return new Promise((resolve) => {
    if (nearby().canHostAudio()) return resolve(true);
    const stop = playerStore.subscribe(() => {
      if (!nearby().canHostAudio()) return;
      stop();
      clearTimeout(timer);
      resolve(true);
    });
    const timer = setTimeout(() => {
      stop();
      resolve(nearby().canHostAudio());
    }, HOST_AUDIO_WAIT_MS);
  });
}

/** Whether 8 s of browsing have passed; the sheet draws again then without any other change. */
function useHelpDue(since: number | null): boolean {
  const [dueFor, setDueFor] = useState<number | null>(null);
  useEffect(() => {
    if (since === null) return;
    const timer = setTimeout(() => setDueFor(since), Math.max(0, since + HELP_TICK_MS - Date.now()));
    return () => clearTimeout(timer);
  }, [since]);
  return since !== null && dueFor === since;
}

function StartView({ where, item, view }: { where: TogetherPlace; item: BaseItemDto | null; view: TogetherState & TogetherView }) {
  const session = useSession();
  const offline = useOffline();
  const supported = nearbyOn();
  const showSyncPlay = syncPlaySupported() && session !== null;
  return (
    <View>
      {supported && view.rejoin !== null && <RejoinCard rejoin={view.rejoin} />}
      {supported && <NearbySection where={where} item={item} view={view} />}
      {showSyncPlay && <SyncPlaySection where={where} item={item} offline={offline} />}
    </View>
  );
}

function RejoinCard({ rejoin }: { rejoin: NonNullable<TogetherState['rejoin']> }) {
  const host = rejoin.role === 'host';
  return (
    <Group>
      <Row
        icon={rejoin.kind === 'audio' ? 'music.note' : 'arrow.clockwise'}
        title={host ? `Resume “${rejoin.title}”` : `Rejoin “${rejoin.title}”`}
        detail={host ? 'You hosted this session a moment ago' : `${rejoin.hostName} · you were in this session a moment ago`}
      />
      <View style={styles.buttons}>
        <Button variant="text" title="Not now" onPress={() => nearby().dismissRejoin()} />
        <Button variant="small" title={host ? 'Resume' : 'Rejoin'} onPress={() => nearby().rejoin()} />
      </View>
    </Group>
  );
}

function NearbySection({ where, item, view }: { where: TogetherPlace; item: BaseItemDto | null; view: TogetherState & TogetherView }) {
  const [busy, setBusy] = useState(false);
  const kind = entryKind(item);
  const due = useHelpDue(view.browsingSince);
  const help = guestHelp({
    platform: PLATFORM,
    elapsedMs: due ? HELP_DELAY_MS : 0,
    found: view.hosts.length,
    network: null,
    localNetwork: view.localNetwork,
    ble: view.ble,
    canMakeHotspot: false,
    hasMobileData: false,
  });

  const hostVideo = () => {
    if (item === null) return;
    closeTogetherSheet();
    void nearby().host(item);
  };
  const hostAudio = async () => {
    setBusy(true);
    try {
      if (item !== null && where !== 'music') {
        if (!sameAudioPlays(item)) startPlayback({ item });
        if (!(await whenAudioHostable())) {
          toast(PLAY_FIRST);
          return;
        }
      }
      closeTogetherSheet();
      await nearby().hostAudio();
    } finally {
      setBusy(false);
    }
  };

  const rows: ReactNode[] = [];
  if (kind === 'video' && where !== 'music') {
    rows.push(
      nearby().canHostNearby(item) ? (
        <View key="start" style={styles.action}>
          <Button title="Start a nearby session" onPress={hostVideo} />
        </View>
      ) : (
        <Line key="note" tone="secondary">
          {NOTE_DOWNLOAD}
        </Line>
      ),
    );
  } else if (where !== 'join' && (where === 'music' || kind === 'audio')) {
    const label = where === 'music' || item === null ? 'Start a nearby session' : 'Play and start a nearby session';
    rows.push(
      <View key="start" style={styles.action}>
        <Button title={label} loading={busy} disabled={busy} onPress={() => void hostAudio()} />
      </View>,
    );
  }
  rows.push(<Label key="label" text="Nearby sessions" />);
  if (view.hosts.length === 0) {
    rows.push(
      <Line key="looking" spinner>
        Looking for sessions nearby…
      </Line>,
    );
  }
  for (const h of view.hosts) {
    const ble = h.via === 'ble';
    rows.push(
      <Row
        key={h.peerId}
        icon={h.advert.kind === 'audio' ? 'music.note' : ble ? 'dot.radiowaves.left.and.right' : 'antenna.radiowaves.left.and.right'}
        title={h.advert.itemName || (h.advert.kind === 'audio' ? 'Music' : 'A video')}
        detail={ble ? `${h.advert.hostName} · Needs a quick Wi-Fi link` : h.advert.hostName}
        trailing={<Button variant="smallTonal" title="Join" accessibilityLabel={`Join ${h.advert.hostName}`} onPress={() => nearby().join(h.peerId)} />}
      />,
    );
  }
  if (view.notice) rows.push(<Notice key="notice" text={view.notice} />);
  return (
    <>
      <Group title="Nearby" footer="Works with no internet. Apple devices (iPhone, iPad, Mac app) connect directly. Android needs the same Wi-Fi or a hotspot.">
        {rows}
      </Group>
      {help.show && <HelpBlock heading={helpHeading(view.localNetwork)} items={help.items} />}
    </>
  );
}

function HelpBlock({ heading, items }: { heading: string; items: HelpItem[] }) {
  return (
    <Group title={heading}>
      {items.map((it) => (
        <HelpRow key={it.id} item={it} />
      ))}
    </Group>
  );
}

function HelpRow({ item }: { item: HelpItem }) {
  const copy = helpCopy(item);
  const [open, setOpen] = useState(false);
  const run = () => {
    switch (copy.action?.id) {
      case 'open-settings':
        nearby().openSettings();
        break;
      case 'ask-permission':
        void nearby().askBluetooth();
        break;
      case 'scan-code':
      case 'type-code':
        setOpen((o) => !o);
        break;
      default:
        break;
    }
  };
  return (
    <View>
      <Row icon={copy.icon} title={copy.title} detail={copy.detail} trailing={copy.action ? <Button variant="smallTonal" title={copy.action.label} onPress={run} /> : undefined} />
      {open && item.id === 'scan-code' && <Line tone="secondary">Open the Camera app and point it at the host’s code. Quillmar opens and asks to join.</Line>}
      {open && item.id === 'type-code' && <CodeField />}
    </View>
  );
}

export function CodeField() {
  const { c } = useTheme();
  const [text, setText] = useState('');
  const [refused, setRefused] = useState(false);
  const refusal = useRef<Text>(null);
  useEffect(() => {
    // The field sits low in a tall sheet: the refusal under it would land out of sight.
    if (refused) (refusal.current as unknown as HTMLElement | null)?.scrollIntoView?.({ block: 'nearest' });
  }, [refused]);
  const submit = () => {
    if (!nearby().joinWithCode(text)) setRefused(true);
  };
  return (
    <View style={styles.codeBox}>
      <View style={styles.buttons}>
        <TextInput
          value={text}
          onChangeText={(t) => {
            setText(t.toUpperCase());
            setRefused(false);
          }}
          placeholder="Code"
          placeholderTextColor={c.text3}
          accessibilityLabel="The host’s code"
          autoCapitalize="characters"
          autoCorrect={false}
          spellCheck={false}
          onSubmitEditing={() => text.trim() !== '' && submit()}
          style={[styles.codeInput, { color: c.text, backgroundColor: c.surface2 }]}
        />
        <Button variant="small" title="Join" disabled={text.trim() === ''} onPress={submit} />
      </View>
      {refused && (
        <Text ref={refusal} role="alert" style={[font('footnote'), { color: c.danger }]}>
          {CODE_NOT_CORRECT}
        </Text>
      )}
    </View>
  );
}

function SyncPlaySection({ where, item, offline }: { where: TogetherPlace; item: BaseItemDto | null; offline: boolean }) {
  const { c } = useTheme();
  const view = useStore(syncPlayStateStore, (s) => s.syncplay);
  const footer = 'Everyone signs in to this Jellyfin server. Works on the web too.';
  if (offline) {
    return (
      <Group title="On this server (SyncPlay)" footer={footer}>
        <Line tone="secondary">SyncPlay needs the server. You are offline.</Line>
      </Group>
    );
  }
  const forItem = where !== 'music' && item !== null && canSyncPlay(item);
  const label = where === 'music' ? 'Start a group with this queue' : forItem ? 'Start a group with this' : 'Start a group';
  const start = async () => {
    closeTogetherSheet();
    await nearby().stopAll();
    if (where === 'music') await syncPlay().createForAudio();
    else await syncPlay().create(forItem ? item : null);
  };
  const joinGroup = async (id: string) => {
    closeTogetherSheet();
    await nearby().stopAll();
    await syncPlay().join(id);
  };
  const rows: ReactNode[] = [
    <View key="start" style={styles.action}>
      <Button variant="tonal" title={label} onPress={() => void start()} />
    </View>,
    <Label key="label" text="Groups" />,
  ];
  if (view.groups.length === 0) {
    rows.push(
      view.loading ? (
        <Line key="loading" spinner>
          {' '}
        </Line>
      ) : (
        <Line key="none" tone="secondary">
          No groups on this server yet.
        </Line>
      ),
    );
  }
  for (const g of view.groups) {
    const detail = [groupStateLabel(g.state), g.participants.join(', ')].filter((t) => t !== '').join(' · ');
    rows.push(<Row key={g.id} title={g.name} detail={detail} trailing={<Button variant="smallTonal" title="Join" accessibilityLabel={`Join ${g.name}`} onPress={() => void joinGroup(g.id)} />} />);
  }
  if (view.error) {
    rows.push(
      <Text key="error" style={[font('footnote'), styles.padded, { color: c.danger }]}>
        {view.error}
      </Text>,
    );
  }
  return (
    <Group title="On this server (SyncPlay)" footer={footer}>
      {rows}
    </Group>
  );
}

// ---- Session view -------------------------------------------------------------------------------

const stopAll = () => void nearby().stopAll();

function SessionView({ view }: { view: TogetherState & TogetherView }) {
  const phase = view.phase;
  if (phase.name === 'requesting' || phase.name === 'syncing') {
    const viaBle = phase.name === 'requesting' && view.rendezvous !== null && !view.rendezvous.failed;
    const text =
      phase.name === 'syncing' ? `Connecting to ${phase.hostName}…` : viaBle ? `Making a Wi-Fi link with ${phase.hostName}…` : `Waiting for ${phase.hostName} to let you in…`;
    return (
      <Group title="Joining">
        <Line spinner>{text}</Line>
        <Rendezvous rendezvous={view.rendezvous} />
        <View style={styles.action}>
          <Button variant="tonal" title="Cancel" onPress={stopAll} />
        </View>
      </Group>
    );
  }
  if (phase.name === 'ended') {
    return (
      <Group title="Session ended">
        <Line>{phase.message}</Line>
        <View style={styles.action}>
          <Button variant="tonal" title="Done" onPress={stopAll} />
        </View>
      </Group>
    );
  }
  const host = view.role === 'host';
  return (
    <View>
      {host && view.requests.length > 0 && <Requests requests={view.requests} />}
      {host && view.rendezvous !== null && (
        <Group>
          <Rendezvous rendezvous={view.rendezvous} />
        </Group>
      )}
      <People view={view} />
      {host && <VisibleTo ble={view.ble} hotspot={view.hotspot} />}
      {host && view.joinCode !== null && <JoinCode code={view.joinCode} />}
      <Controls host={host} on={view.onlyHostControls} notice={view.notice} />
      <View style={styles.end}>
        <Button
          variant="tonal"
          title={host ? 'End session' : 'Leave session'}
          onPress={() => {
            closeTogetherSheet();
            stopAll();
          }}
        />
      </View>
    </View>
  );
}

function Requests({ requests }: { requests: TogetherState['requests'] }) {
  return (
    <Group title="Wants to join">
      {requests.map((r) => (
        <Row
          key={r.inviteId}
          title={r.name}
          detail={requestDetail(r)}
          trailing={
            <View style={styles.buttons}>
              <Button variant="smallTonal" title="Decline" accessibilityLabel={`Decline ${r.name}`} onPress={() => nearby().respond(r.inviteId, false)} />
              <Button variant="small" title="Accept" accessibilityLabel={`Accept ${r.name}`} onPress={() => nearby().respond(r.inviteId, true)} />
            </View>
          }
        />
      ))}
    </Group>
  );
}

function People({ view }: { view: TogetherState & TogetherView }) {
  const host = view.role === 'host';
  const phase = view.phase;
  const hostName = view.hostName || (phase.name === 'joined' ? phase.hostName : null);
  const rows: ReactNode[] = [];
  if (phase.name === 'reconnecting') {
    const who = phase.hostName || 'the host';
    rows.push(
      <Line key="away" spinner>
        {phase.waitingForHost ? `${who} has the file. Waiting for them to come back…` : `Reconnecting to ${who}…`}
      </Line>,
    );
  }
  rows.push(<Row key="host" icon="person.fill" title={host ? 'You' : hostName || 'Host'} detail="Host" />);
  if (!host) rows.push(<Row key="self" icon="person" title="You" detail={view.source === 'local' ? 'Plays your download' : 'Streams from the host'} />);
  for (const m of view.members) {
    const detail = m.away ? 'Reconnecting…' : `${m.local ? 'Own download' : 'Streams from the host'}${m.buffering ? ' · Loading' : ''}`;
    rows.push(<Row key={m.id} icon="person" title={m.name} detail={detail} />);
  }
  if (host && view.members.length === 0) {
    rows.push(
      <Line key="alone" spinner>
        Waiting for people nearby to join…
      </Line>,
    );
  }
  return (
    <Group title="People" footer={peopleFooter({ waiting: view.waiting, guest: !host, sync: view.sync })}>
      {rows}
    </Group>
  );
}

function VisibleTo({ ble, hotspot }: { ble: TogetherState['ble']; hotspot: TogetherState['hotspot'] }) {
  const lines = visibleTo({ platform: PLATFORM, network: null, ble, hotspot });
  return (
    <Group title="Visible to">
      {lines.map((line) => {
        const look = visibleIcon(line);
        return <Row key={line} icon={look.icon} title={line} tone={look.warning ? 'warning' : undefined} />;
      })}
    </Group>
  );
}

function JoinCode({ code }: { code: { link: string; short: string } }) {
  const { c } = useTheme();
  const [android, setAndroid] = useState(false);
  return (
    <Group
      title="Join with a code"
      footer="Scan with the Camera app on the other device, or type the code. Use it when the Wi-Fi does not let devices see each other (common in hotels and on planes). You still accept each person."
    >
      <View style={styles.qr} testID="together-join-code">
        <QrCode value={code.link} size={180} label="The session code. Scan it on the other device." cornerRadius={radius.md} />
        <Text selectable accessibilityLabel={spokenCode(code.short)} style={[styles.short, { color: c.text }]}>
          {code.short}
        </Text>
      </View>
      <SettingsRow label="Someone on Android?" onPress={() => setAndroid((a) => !a)} chevron={false} />
      {android && (
        <Line tone="secondary">
          Put both devices on the same Wi-Fi. With no Wi-Fi, the Android device makes the network: on that device, tap Make a hotspot in this sheet. If your iPhone has mobile data, Personal Hotspot
          also works.
        </Line>
      )}
    </Group>
  );
}

function Controls({ host, on, notice }: { host: boolean; on: boolean; notice: string | null }) {
  const { c } = useTheme();
  return (
    <Group title="Controls">
      <Row
        title="Only the host controls"
        detail={on ? 'Guests watch; the host plays, pauses and seeks.' : 'Everyone can play, pause, seek and change the speed.'}
        trailing={
          host ? (
            <Switch value={on} label="Only the host controls" onValueChange={(v) => nearby().setOnlyHostControls(v)} />
          ) : (
            <Icon name={on ? 'lock.fill' : 'person.2.fill'} size={20} color={c.text2} />
          )
        }
      />
      {notice ? <Notice text={notice} /> : null}
    </Group>
  );
}

// ---- SyncPlay view ------------------------------------------------------------------------------

function SyncPlayView({ item, view }: { item: BaseItemDto | null; view: TogetherState & TogetherView }) {
  const group = view.group!;
  const shown = usePlayerStore((s) => s.now?.item.Id ?? null);
  const playable = item !== null && canSyncPlay(item);
  const isShown = playable && item.Id === shown;
  const footer = view.sync ? `Server clock: ${Math.round(view.sync.rtt)} ms round trip.` : undefined;
  const idle = groupStateLabel(group.state) === 'Nothing playing';
  return (
    <View>
      <Group title="SyncPlay" footer={footer}>
        <Row title={groupStateLabel(group.state)} detail={group.participants.length > 0 ? group.participants.join(', ') : 'Only you'} />
        <Line tone="secondary">Everyone in the group can play, pause and seek.</Line>
      </Group>
      <View style={styles.end}>
        {playable && !isShown && <Button title={`Play “${item.Name || 'this'}” for the group`} onPress={() => void syncPlay().playInGroup(item)} />}
        {playable && isShown && idle && <Button title="Play this for the group" onPress={() => void syncPlay().playInGroup(item)} />}
        <View style={styles.buttons}>
          <Button variant="tonal" title="Previous" onPress={() => void syncPlay().previous()} />
          <Button variant="tonal" title="Next" onPress={() => void syncPlay().next()} />
        </View>
        <Button
          variant="tonal"
          title="Leave group"
          onPress={() => {
            closeTogetherSheet();
            void syncPlay().leave();
          }}
        />
      </View>
    </View>
  );
}

const styles = StyleSheet.create({
  line: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.md },
  row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.md, minHeight: 52 },
  buttons: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm, justifyContent: 'flex-end' },
  action: { paddingHorizontal: spacing.lg, paddingVertical: spacing.md },
  label: { ...font('footnote'), paddingHorizontal: spacing.lg, paddingTop: spacing.md },
  codeBox: { paddingHorizontal: spacing.lg, paddingBottom: spacing.md, gap: spacing.sm },
  codeInput: { flex: 1, fontFamily: fontFamily.mono, fontSize: 17, minHeight: 40, paddingHorizontal: spacing.md, borderRadius: radius.md },
  qr: { alignItems: 'center', paddingVertical: spacing.lg, gap: spacing.md },
  short: { fontFamily: fontFamily.mono, fontSize: 24, fontWeight: '600', letterSpacing: 1 },
  padded: { paddingHorizontal: spacing.lg, paddingVertical: spacing.sm },
  end: { marginTop: spacing.xxl, gap: spacing.md, paddingHorizontal: spacing.lg },
});
