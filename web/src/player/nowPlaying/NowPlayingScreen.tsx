// The full-screen audio player: artwork on its blurred copy, the title block, the scrubber, the
// transport for music or for long-form audio, the queue and lyrics panels, and the sheets for
// speed, sleep timer, chapters and more.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { router } from 'expo-router';
import { useEffect, useRef, useState } from 'react';
import { Animated, Text, View, useWindowDimensions } from 'react-native';
import { useSafeAreaInsets } from 'react-native-safe-area-context';
import { useShallow } from 'zustand/react/shallow';

import { useApi, useImageServer } from '@/accounts/useApi';
import { setFavorite } from '@/api/calls';
import { describeError } from '@/api/client';
import { darkTitleStrip } from '@/desktop';
import { artistLine } from '@/audio/queue';
import { audioSession, useAudioQueue, useAudioState, useLyrics, useSleepTimer } from '@/audio/session';
import { SLEEP_MINUTES, SLEEP_OFF, formatRemaining, sleepAtEnd, sleepFor, sleepRemaining } from '@/audio/sleepTimer';
import { downloads, downloadsSupported, findDownload } from '@/downloads';
import { itemHref } from '@/items/navigation';
import { openAddToPlaylist } from '@/playlists/operations';
import { ItemImage, Touchable, toast, useReducedMotion } from '@/ui';
import { Icon } from '@/ui/Icon';
import { playerState, setPlayerState, type PlayerState } from '@/playback/playerStore';
import { usePlayerStore } from '@/playback/usePlayerStore';
import { chapterAt, formatTime, type Chapter } from '@/playback/timeline';
import { togetherScreens } from '@/playback/together';

import { KeyInput } from '../KeyInput';
import { dismissesAt, dragState, type KeyPress, type SheetSection } from '../screenRules';
import {
  SPEEDS,
  WIDE_FROM,
  artSize,
  neighbourAfterRemoval,
  nowPlayingKeyAction,
  oneMove,
  queueButtonLabel,
  queueList,
  rateText,
  selectable,
  sleepEndOption,
  sleepPillText,
  speedRowLabel,
  stepSelection,
} from '../nowPlayingRules';
import { PlayerSheet } from '../screen/PlayerSheet';
import { RoundButton } from '../screen/RoundButton';
import { Scrubber } from '../screen/Scrubber';
import { ArtBackground } from './ArtBackground';
import { LyricsPanel } from './LyricsPanel';
import { QueuePanel } from './QueuePanel';

type SheetName = 'speed' | 'sleep' | 'chapters' | 'more' | null;
type Panel = 'queue' | 'lyrics' | 'none';
const RESUME_NOTE_MS = 4000;
const ENTER: readonly string[] = ['Enter'];
const LISTEN_TOGETHER_MS = 300;

/** Leaves the player for an item's page in the music tab. */
function openItem(item: BaseItemDto, minimise: () => void): void {
  const href = itemHref(item, '(music)');
  minimise();
  if (href) router.push(href);
}

function goBack(): void {
  if (router.canGoBack()) router.back();
  else router.replace('/');
}

// What the screen itself draws changes a few times a song; the position, which the session writes
// four times a second, is drawn only by the timeline and an open sheet, which read it themselves.
const selectScreen = (s: PlayerState) => ({ now: s.now, status: s.status, error: s.error, playing: s.playing, rate: s.rate });
const selectTimeline = (s: PlayerState) => ({ position: s.position, duration: s.duration, buffered: s.buffered, playing: s.playing });
const selectSheet = (s: PlayerState) => ({ position: s.position, rate: s.rate });

export function NowPlayingScreen() {
  const st = usePlayerStore(useShallow(selectScreen));
  const chapter = usePlayerStore((s) => (s.now?.kind === 'audio' ? chapterAt(s.now.chapters, s.position) : null));
  const queue = useAudioQueue();
  const longForm = useAudioState((s) => s.longForm);
  const format = useAudioState((s) => s.format);
  const resumedAt = useAudioState((s) => s.resumedAt);
  const lyricsState = useLyrics();
  const sleep = useSleepTimer();
  const { width, height } = useWindowDimensions();
  const insets = useSafeAreaInsets();
  const reducedMotion = useReducedMotion();
  const { api, session } = useApi() as ReturnType<typeof useApi> & { session?: unknown };
  const server = useImageServer();
  const wide = width >= WIDE_FROM;

  const [sheet, setSheet] = useState<SheetName>(null);
  const [panel, setPanel] = useState<Panel>(wide ? 'queue' : 'none');
  const [selected, setSelected] = useState<string | null>(null);
  const [favourite, setFavourite] = useState<{ itemId: string; on: boolean } | null>(null);
  const [clock, setClock] = useState(() => Date.now());
  const [dragY] = useState(() => new Animated.Value(0));
  const [artScale] = useState(() => new Animated.Value(1));

  const now = st.now?.kind === 'audio' ? st.now : null;
  const item = now?.item ?? null;
  const together = togetherScreens();
  const togetherEntry = together.useEntry(item);
  const togetherOpen = together.useSheetOpen('music');

  // ---- Entering and leaving -------------------------------------------------------------------

  // The strip under the window's buttons is the screen's black too, not the theme's background.
  useEffect(() => darkTitleStrip(), []);

  useEffect(() => {
    setPlayerState({ presentation: 'full' });
    return () => {
      const current = playerState();
      if (current.presentation === 'full') setPlayerState({ presentation: current.now ? 'mini' : 'hidden' });
    };
  }, []);

  const nothing = st.now === null && st.status === 'idle';
  useEffect(() => {
    if (nothing) goBack();
  }, [nothing]);

  const minimise = () => {
    if (playerState().now) {
      setPlayerState({ presentation: 'mini' });
      audioSession().refreshLists();
    }
    goBack();
  };

  // ---- Timers ---------------------------------------------------------------------------------

  const timed = sleep.kind === 'minutes';
  const resumeNote = resumedAt !== null && clock - resumedAt < RESUME_NOTE_MS;
  useEffect(() => {
    if (!timed && resumedAt === null) return;
    const timer = setInterval(() => setClock(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [timed, resumedAt]);

  const playingOrLoading = st.playing || st.status === 'loading' || st.status === 'buffering';
  useEffect(() => {
    const to = playingOrLoading ? 1 : 0.88;
    if (reducedMotion) artScale.setValue(to);
    else Animated.spring(artScale, { toValue: to, useNativeDriver: false, friction: 7 }).start();
  }, [playingOrLoading, reducedMotion, artScale]);

  // ---- Drag down to minimise -----------------------------------------------------------------

  const drag = useRef<{ x: number; y: number; t: number; state: ReturnType<typeof dragState> } | null>(null);
  type P = { clientX: number; clientY: number; pointerId: number; currentTarget: unknown; target: unknown };
  const down = (e: P) => {
    // Rows, buttons and the scrubber keep their own presses.
    const target = e.target as HTMLElement | null;
    if (target?.closest?.('[role="button"], [role="slider"], [role="switch"], [data-testid="lyrics"], [data-testid="queue-panel"]')) return;
    drag.current = { x: e.clientX, y: e.clientY, t: performance.now(), state: 'pending' };
  };
  const move = (e: P) => {
    const d = drag.current;
    if (!d) return;
    if (d.state === 'pending') {
      d.state = dragState(e.clientX - d.x, e.clientY - d.y);
      if (d.state === 'active') (e.currentTarget as HTMLElement | null)?.setPointerCapture?.(e.pointerId);
    }
    if (d.state === 'active') dragY.setValue(Math.max(0, e.clientY - d.y));
  };
  const up = (e: P) => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.state !== 'active') return;
    const dy = e.clientY - d.y;
    const speed = (dy / Math.max(1, performance.now() - d.t)) * 1000;
    if (dismissesAt(dy, speed)) minimise();
    else Animated.spring(dragY, { toValue: 0, useNativeDriver: false }).start();
  };

  // ---- What shows -----------------------------------------------------------------------------

  const chapters = now?.chapters ?? [];
  const lyrics = lyricsState && item && lyricsState.itemId === item.Id && lyricsState.status === 'ready' ? lyricsState.lyrics : null;
  const list = queueList(queue);
  const following = list.upNext.length + list.rest.length + list.more;
  const keys = selectable(list).map((e) => e.key);
  const shownPanel: Panel = panel === 'lyrics' && lyrics === null ? 'none' : panel;

  const caption =
    st.status === 'error'
      ? st.error || 'Playback failed'
      : resumeNote
        ? 'Resumes where you left off'
        : longForm
          ? (chapter?.name ?? null)
          : format;

  const isFavourite = item ? (favourite && favourite.itemId === item.Id ? favourite.on : item.UserData?.IsFavorite === true) : false;
  const toggleFavourite = () => {
    if (!item?.Id || !api || !session) return;
    const on = !isFavourite;
    const itemId = item.Id;
    setFavourite({ itemId, on });
    const userId = (session as { userId: string }).userId;
    setFavorite(api, userId, itemId, on).catch((error: unknown) => {
      setFavourite({ itemId, on: !on });
      toast(describeError(error).title);
    });
  };

  const togglePanel = (wanted: Panel) => setPanel((p) => (p === wanted ? 'none' : wanted));

  const onKey = (press: KeyPress) => {
    const action = nowPlayingKeyAction(press, { longForm, panel: shownPanel, sheetOpen: sheet !== null, wide, hasLyrics: lyrics !== null });
    if (action === null) return;
    switch (action.type) {
      case 'togglePlay':
        audioSession().togglePlay();
        break;
      case 'skip':
        audioSession().skip(action.seconds);
        break;
      case 'next':
        audioSession().next();
        break;
      case 'previous':
        audioSession().previous();
        break;
      case 'select':
        setSelected(stepSelection(keys, selected, action.step));
        break;
      case 'move': {
        const moveBy = selected ? oneMove(queue, selected, action.step) : null;
        if (moveBy) audioSession().move(moveBy.from, moveBy.to);
        break;
      }
      case 'jump':
        if (selected) audioSession().jump(selected);
        break;
      case 'remove':
        if (selected) {
          setSelected(neighbourAfterRemoval(keys, selected));
          audioSession().remove(selected);
        }
        break;
      case 'queue':
        togglePanel('queue');
        break;
      case 'lyrics':
        togglePanel('lyrics');
        break;
      case 'closeSheet':
        setSheet(null);
        break;
      case 'minimise':
        minimise();
        break;
      case 'closePanel':
        setPanel('none');
        break;
    }
  };

  if (item === null || now === null) {
    return <View testID="now-playing" style={{ flex: 1, backgroundColor: '#000000' }} />;
  }

  const margins = 48;
  const art = artSize(width, height - insets.top - insets.bottom, wide, longForm, margins);
  const controlWidth = (wide ? Math.min(560, width / 2) : Math.min(width, 600)) - margins;
  const artists = item.ArtistItems?.filter((a) => a.Id) ?? [];
  const byLine = artistLine(item) ?? item.Album ?? queue.source?.name ?? null;
  const remaining = sleepRemaining(sleep, clock);

  const artwork = (
    <Animated.View style={{ transform: [{ scale: artScale }], alignSelf: 'center' }}>
      <ItemImage item={item} variant="square" width={art} aspectRatio={1} server={server} rounded={14} />
    </Animated.View>
  );
  const panelView =
    shownPanel === 'queue' ? (
      <QueuePanel selectedKey={selected} onSelect={setSelected} />
    ) : shownPanel === 'lyrics' && lyrics ? (
      <LyricsPanel lyrics={lyrics} />
    ) : null;

  const player = (
    <View style={{ width: controlWidth, alignSelf: 'center', gap: 14, flex: wide ? undefined : 1, justifyContent: 'center' }}>
      {wide || panelView === null ? artwork : <View style={{ flex: 1, minHeight: 200 }}>{panelView}</View>}
      <View style={{ flexDirection: 'row', alignItems: 'flex-start', gap: 8 }}>
        <View style={{ flex: 1, minWidth: 0 }}>
          <Text role="heading" aria-level={1} numberOfLines={2} style={{ color: '#FFFFFF', fontSize: 22, fontWeight: '700' }}>
            {item.Name ?? ''}
          </Text>
          {byLine !== null &&
            (artists.length > 0 ? (
              <Touchable
                kind="plain"
                onPress={() => openItem({ Id: artists[0].Id, Name: artists[0].Name, Type: 'MusicArtist' }, minimise)}
                accessibilityRole="link"
                accessibilityLabel={`Artist: ${artists.map((a) => a.Name).join(', ')}`}
              >
                <Text numberOfLines={1} style={{ color: 'rgba(255,255,255,0.75)', fontSize: 16 }}>
                  {byLine}
                </Text>
              </Touchable>
            ) : (
              <Text numberOfLines={1} style={{ color: 'rgba(255,255,255,0.75)', fontSize: 16 }}>
                {byLine}
              </Text>
            ))}
        </View>
        <SmallButton icon={isFavourite ? 'heart.fill' : 'heart'} label={isFavourite ? 'Remove from favourites' : 'Add to favourites'} onPress={toggleFavourite} />
        <SmallButton icon="ellipsis" label="More" onPress={() => setSheet('more')} />
      </View>
      <Timeline chapters={chapters} caption={caption} />
      {longForm ? (
        <>
          <View style={{ flexDirection: 'row', alignItems: 'center', justifyContent: 'space-between' }}>
            <SmallButton icon="backward.end.fill" label={chapters.length > 0 ? 'Previous chapter' : 'Previous'} onPress={() => audioSession().chapterStep('back')} size={48} />
            <RoundButton icon="gobackward.15" badge="15" label="Back 15 seconds" onPress={() => audioSession().skip(-15)} size={48} glass={false} />
            <PlayButton playing={st.playing} />
            <RoundButton icon="goforward.30" badge="30" label="Forward 30 seconds" onPress={() => audioSession().skip(30)} size={48} glass={false} />
            <SmallButton icon="forward.end.fill" label={chapters.length > 0 ? 'Next chapter' : 'Next'} onPress={() => audioSession().chapterStep('forward')} size={48} />
          </View>
          <View style={{ flexDirection: 'row', justifyContent: 'center', gap: 10 }}>
            <Pill text={rateText(st.rate)} label={`Speed ${rateText(st.rate)}`} onPress={() => setSheet('speed')} />
            <Pill text={sleepPillText(sleep, remaining, formatRemaining)} label={sleep.kind === 'off' ? 'Sleep timer' : 'Sleep timer, on'} onPress={() => setSheet('sleep')} />
            {chapters.length > 0 ? <Pill text="Chapters" label="Chapters" onPress={() => setSheet('chapters')} /> : <Pill text="Queue" label={queueButtonLabel(following)} onPress={() => togglePanel('queue')} />}
          </View>
        </>
      ) : (
        <>
          <View style={{ flexDirection: 'row', alignItems: 'center', justifyContent: 'center', gap: 36 }}>
            <SmallButton icon="backward.fill" label="Previous" onPress={() => audioSession().previous()} size={56} />
            <PlayButton playing={st.playing} />
            <SmallButton icon="forward.fill" label="Next" onPress={() => audioSession().next()} size={56} />
          </View>
          <View style={{ flexDirection: 'row', justifyContent: 'center', gap: 24 }}>
            {lyrics !== null && <SmallButton icon="quote.bubble" label="Lyrics" onPress={() => togglePanel('lyrics')} selected={shownPanel === 'lyrics'} />}
            <SmallButton icon="list.bullet" label={queueButtonLabel(following)} onPress={() => togglePanel('queue')} selected={shownPanel === 'queue'} />
          </View>
        </>
      )}
    </View>
  );

  return (
    <Animated.View
      testID="now-playing"
      style={{ flex: 1, backgroundColor: '#000000', transform: [{ translateY: dragY }] }}
      {...({ onPointerDown: down, onPointerMove: move, onPointerUp: up, onPointerCancel: () => (drag.current = null) } as object)}
    >
      <ArtBackground item={item} />
      <View style={{ paddingTop: insets.top + 12, paddingHorizontal: 16, flexDirection: 'row' }}>
        <SmallButton icon="chevron.down" label="Close the player. Music keeps playing" onPress={minimise} />
        <View style={{ flex: 1 }}>
          <together.Pill where="music" />
        </View>
      </View>
      <View style={{ flex: 1, flexDirection: wide ? 'row' : 'column', paddingBottom: insets.bottom + 24, gap: 24, paddingHorizontal: wide ? 24 : 0 }}>
        <View style={{ flex: 1, justifyContent: 'center' }}>{player}</View>
        {wide && panelView !== null && <View style={{ flex: 1, paddingTop: 12 }}>{panelView}</View>}
      </View>
      <KeyInput enabled={sheet === null && !togetherOpen} onKey={onKey} extraKeys={shownPanel === 'queue' ? ENTER : undefined} />
      <together.SheetHost where="music" />
      {sheet !== null && (
        <Sheet
          sheet={sheet}
          input={{ chapters, entryKey: list.current?.key ?? null, sleepKind: sleep.kind, item, listenTogether: togetherEntry && (() => together.open('music')), close: () => setSheet(null), minimise }}
        />
      )}
    </Animated.View>
  );
}

/** The position bar, with the time played, the caption and the time left beneath it. */
function Timeline({ chapters, caption }: { chapters: readonly Chapter[]; caption: string | null }) {
  const { position, duration, buffered, playing } = usePlayerStore(useShallow(selectTimeline));
  return (
    <View>
      <Scrubber
        position={position}
        duration={duration}
        buffered={buffered}
        playing={playing}
        chapters={chapters}
        trickplay={null}
        server={null}
        itemId={null}
        mediaSourceId={null}
        gutter={24}
        onSeek={(s) => audioSession().seekTo(s)}
      />
      <View style={{ flexDirection: 'row', justifyContent: 'space-between' }}>
        <Text testID="position" style={{ color: 'rgba(255,255,255,0.75)', fontSize: 13 }}>
          {formatTime(position)}
        </Text>
        {caption !== null && (
          <Text testID="caption" numberOfLines={1} style={{ color: 'rgba(255,255,255,0.75)', fontSize: 13, flex: 1, textAlign: 'center' }}>
            {caption}
          </Text>
        )}
        <Text style={{ color: 'rgba(255,255,255,0.75)', fontSize: 13 }}>{formatTime(-Math.max(0, duration - position))}</Text>
      </View>
    </View>
  );
}

/** An open sheet, which shows where in the song and its chapters the position is. */
function Sheet({ sheet, input }: { sheet: Exclude<SheetName, null>; input: Omit<SheetInput, 'rate' | 'position'> }) {
  const { position, rate } = usePlayerStore(useShallow(selectSheet));
  const sheets = sheetSections(sheet, { ...input, rate, position });
  return sheets && <PlayerSheet visible title={sheets.title} sections={sheets.sections} onClose={input.close} />;
}

interface SheetInput {
  rate: number;
  chapters: readonly { name: string; start: number }[];
  position: number;
  entryKey: string | null;
  sleepKind: string;
  item: BaseItemDto | null;
  /** Opens the together sheet for music, when together sessions are offered. */
  listenTogether: (() => void) | null;
  close(): void;
  minimise(): void;
}

function sheetSections(sheet: SheetName, input: SheetInput): { title: string; sections: SheetSection[] } | null {
  const pick = (run: () => void) => () => {
    run();
    input.close();
  };
  switch (sheet) {
    case 'speed':
      return {
        title: 'Speed',
        sections: [
          {
            title: 'Playback speed',
            rows: SPEEDS.map((r) => ({ key: `r${r}`, label: speedRowLabel(r), selected: Math.abs(input.rate - r) <= 0.01, choose: pick(() => audioSession().setRate(r)) })),
          },
        ],
      };
    case 'sleep': {
      const end = sleepEndOption(input.chapters, input.position);
      return {
        title: 'Sleep timer',
        sections: [
          {
            title: 'Pause playback',
            rows: [
              { key: 'off', label: 'Off', selected: input.sleepKind === 'off', choose: pick(() => audioSession().setSleep(SLEEP_OFF)) },
              ...SLEEP_MINUTES.map((n) => ({ key: `m${n}`, label: `In ${n} minutes`, selected: false, choose: pick(() => audioSession().setSleep(sleepFor(n, Date.now()))) })),
              {
                key: 'end',
                label: end.label,
                selected: input.sleepKind === 'end',
                choose: pick(() => input.entryKey && audioSession().setSleep(sleepAtEnd(input.entryKey, end.chapterEnd))),
              },
            ],
          },
        ],
      };
    }
    case 'chapters': {
      const current = chapterAt(input.chapters as never, input.position);
      return {
        title: 'Chapters',
        sections: [
          {
            title: 'Chapters',
            empty: 'No chapters',
            rows: input.chapters.map((c, i) => ({
              key: `c${i}`,
              label: c.name || `Chapter ${i + 1}`,
              detail: formatTime(c.start),
              selected: current === c,
              choose: pick(() => audioSession().seekTo(c.start)),
            })),
          },
        ],
      };
    }
    case 'more': {
      const item = input.item;
      const rows: SheetSection['rows'] = [];
      if (item?.AlbumId) rows.push({ key: 'album', label: 'Go to album', selected: false, choose: pick(() => openItem({ Id: item.AlbumId ?? undefined, Name: item.Album ?? undefined, Type: 'MusicAlbum' }, input.minimise)) });
      const artistId = item?.ArtistItems?.find((a) => a.Id)?.Id ?? item?.AlbumArtists?.find((a) => a.Id)?.Id;
      if (artistId) rows.push({ key: 'artist', label: 'Go to artist', selected: false, choose: pick(() => openItem({ Id: artistId, Type: 'MusicArtist' }, input.minimise)) });
      if (item?.Id) rows.push({ key: 'playlist', label: 'Add to playlist…', selected: false, choose: pick(() => openAddToPlaylist(item)) });
      if (item?.Id && downloadsSupported() && findDownload(item.Id) === null)
        rows.push({ key: 'download', label: 'Download this song', selected: false, choose: pick(() => void downloads.download(item).catch(() => {})) });
      if (input.listenTogether !== null) {
        const open = input.listenTogether;
        rows.push({ key: 'together', label: 'Listen together', selected: false, choose: pick(() => setTimeout(open, LISTEN_TOGETHER_MS)) });
      }
      if (item) {
        rows.push({ key: 'mix', label: 'Instant mix from this song', selected: false, choose: pick(() => void audioSession().instantMix(item)) });
        rows.push({ key: 'again', label: 'Add to queue again', selected: false, choose: pick(() => void audioSession().addToQueue(item)) });
      }
      rows.push({ key: 'stop', label: 'Stop playback', selected: false, choose: pick(() => void audioSession().stop()) });
      return { title: item?.Name || 'Now playing', sections: [{ title: 'Actions', rows }] };
    }
    default:
      return null;
  }
}

function PlayButton({ playing }: { playing: boolean }) {
  return (
    <Touchable
      kind="icon"
      radius={40}
      onPress={() => audioSession().togglePlay()}
      accessibilityRole="button"
      accessibilityLabel={playing ? 'Pause' : 'Play'}
      style={{ width: 80, height: 80, borderRadius: 40, backgroundColor: '#FFFFFF', alignItems: 'center', justifyContent: 'center' }}
    >
      <Icon name={playing ? 'pause.fill' : 'play.fill'} size={34} color="#111114" />
    </Touchable>
  );
}

function SmallButton({ icon, label, onPress, size = 44, selected = false }: { icon: string; label: string; onPress(): void; size?: number; selected?: boolean }) {
  return (
    <Touchable
      kind="icon"
      radius={size / 2}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      accessibilityState={{ selected }}
      style={{ width: size, height: size, borderRadius: size / 2, alignItems: 'center', justifyContent: 'center', backgroundColor: selected ? 'rgba(255,255,255,0.2)' : 'transparent' }}
    >
      <Icon name={icon} size={Math.round(size * 0.5)} color="#FFFFFF" />
    </Touchable>
  );
}

function Pill({ text, label, onPress }: { text: string; label: string; onPress(): void }) {
  return (
    <Touchable
      kind="button"
      radius={999}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      style={{ borderRadius: 999, paddingHorizontal: 14, paddingVertical: 8, backgroundColor: 'rgba(255,255,255,0.16)' }}
    >
      <Text style={{ color: '#FFFFFF', fontSize: 14, fontWeight: '600' }}>{text}</Text>
    </Touchable>
  );
}
