// The full-screen video player: the picture (seen through the page with libmpv) and, drawn by
// the page over it, the controls that hide while playing, the gestures, the prompts, the page's
// own subtitles, the error card and the sheets for tracks, quality and speed.
import { router } from 'expo-router';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ActivityIndicator, Animated, StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native';
import { useSafeAreaInsets } from 'react-native-safe-area-context';
import { useShallow } from 'zustand/react/shallow';

import { useSession } from '@/accounts/store';
import { clientIdentity } from '@/api/identity';
import { usePlaybackSettings, QUALITY_OPTIONS, qualityLabel } from '@/playback/settings';
import { togetherScreens } from '@/playback/together';
import { useLayout } from '@/theme/layout';
import { Glass, useReducedMotion } from '@/ui';

import { KeyInput } from '../KeyInput';
import { playerScreen, videoSession } from '../player';
import { playerState, setPlayerState, type NowPlaying, type PlayerState } from '@/playback/playerStore';
import type { StreamServer } from '@/playback/streamPlan';
import { usePlayerStore } from '@/playback/usePlayerStore';
import { VideoSurface } from '../VideoSurface';
import { chapterAt, formatTime, nextUpPhase, nextUpStartsAt, skipPromptAt } from '@/playback/timeline';
import {
  CONTROLS_HIDE_MS,
  RIPPLE_MS,
  controlsAutoHide,
  dismissesAt,
  fillAfterPinch,
  nextRipple,
  playerSecondLine,
  rippleText,
  settingsSections,
  skipIcon,
  subtitleToggle,
  trackSections,
  videoKeyAction,
  type KeyPress,
  type Ripple,
  type Third,
} from '../screenRules';
import { VideoGestures, type GestureCallbacks } from './gestures';
import { CardButton, NextUpCard } from './NextUpCard';
import { PlayerSheet } from './PlayerSheet';
import { RoundButton } from './RoundButton';
import { Scrubber } from './Scrubber';
import { SkipPill } from './SkipPill';
import { SubtitleOverlay } from './SubtitleOverlay';

type SheetName = 'tracks' | 'settings' | null;
type Dismissed = { itemId: string; position: number };
const SIGN_IN_WAIT_MS = 800;

/** Leaves the player: back where the user came from, or to a screen that is always there. */
function goBack(signedIn: boolean): void {
  if (router.canGoBack()) router.back();
  else router.replace(signedIn ? '/' : '/sign-in');
}

// What the screen itself draws changes a few times an item; the position, which the session writes
// four times a second, is drawn only by the timeline and the prompts below, which read it themselves.
const selectScreen = (s: PlayerState) => ({ now: s.now, status: s.status, error: s.error, playing: s.playing, presentation: s.presentation, rate: s.rate });
const selectTimeline = (s: PlayerState) => ({ position: s.position, duration: s.duration, buffered: s.buffered, playing: s.playing });
const selectProgress = (s: PlayerState) => ({ position: s.position, duration: s.duration });

export function PlayerScreen() {
  const st = usePlayerStore(useShallow(selectScreen));
  const chapter = usePlayerStore((s) => (s.now ? chapterAt(s.now.chapters, s.position) : null));
  const session = useSession();
  const signedIn = session !== null;
  const settings = usePlaybackSettings();
  const insets = useSafeAreaInsets();
  const { gutter } = useLayout();
  const reducedMotion = useReducedMotion();

  const [shown, setShown] = useState(true);
  const [scrubbing, setScrubbing] = useState(false);
  const [sheet, setSheet] = useState<SheetName>(null);
  const [fill, setFill] = useState(false);
  const [interaction, setInteraction] = useState(0);
  const [dismissed, setDismissed] = useState<Dismissed | null>(null);
  const [ripple, setRipple] = useState<Ripple | null>(null);

  const [fade] = useState(() => new Animated.Value(1));
  const [dragY] = useState(() => new Animated.Value(0));
  const root = useRef<View>(null);

  const now = st.now;
  const item = now?.item ?? null;
  const session$ = videoSession();
  const together = togetherScreens();
  const togetherEntry = together.useEntry(item);
  const togetherOpen = together.useSheetOpen('player');

  // ---- Presentation and leaving -------------------------------------------------------------

  useEffect(() => {
    setPlayerState({ presentation: 'full' });
    playerScreen.shown = true;
    return () => {
      playerScreen.shown = false;
      const current = playerState();
      if (current.presentation === 'full') setPlayerState({ presentation: current.now ? 'mini' : 'hidden' });
    };
  }, []);

  // While the screen is up it is the full presentation, even when another part of the page
  // reset the player state on the way (the audio session giving way to the video).
  const leaving = useRef(false);
  useEffect(() => {
    if (st.presentation !== 'full' && !leaving.current) setPlayerState({ presentation: 'full' });
  }, [st.presentation]);

  const leave = (signed: boolean) => {
    leaving.current = true;
    goBack(signed);
  };

  const idleWithoutAccount = !signedIn && now === null && st.status === 'idle';
  useEffect(() => {
    if (!idleWithoutAccount) return;
    const timer = setTimeout(() => router.replace('/sign-in'), SIGN_IN_WAIT_MS);
    return () => clearTimeout(timer);
  }, [idleWithoutAccount]);

  // Playback that stops elsewhere (the end of the last item, a stop from the mini player's
  // twin in another screen) takes the player away with it rather than leaving a dead screen.
  const stopped = now === null && st.status === 'idle';
  const hadPlayback = useRef(false);
  useEffect(() => {
    if (!stopped) {
      hadPlayback.current = true;
      return;
    }
    if (hadPlayback.current && signedIn) {
      hadPlayback.current = false;
      leave(signedIn);
    }
  }, [stopped, signedIn]);

  const close = async () => {
    hadPlayback.current = false;
    // A nearby guest leaves its session before its player goes.
    await together.leaveAsGuest();
    void session$.stop();
    leave(signedIn);
  };

  const minimise = () => {
    if (playerState().now) {
      setPlayerState({ presentation: 'mini' });
      session$.refreshLists();
    }
    leave(signedIn);
  };

  // ---- Controls that hide -------------------------------------------------------------------

  const poke = () => {
    setShown(true);
    setInteraction((n) => n + 1);
  };

  useEffect(() => {
    if (!shown || !controlsAutoHide(st.playing, scrubbing, sheet !== null)) return;
    const timer = setTimeout(() => setShown(false), CONTROLS_HIDE_MS);
    return () => clearTimeout(timer);
  }, [shown, interaction, st.playing, scrubbing, sheet]);

  useEffect(() => {
    Animated.timing(fade, { toValue: shown ? 1 : 0, duration: reducedMotion ? 0 : 200, useNativeDriver: false }).start();
  }, [shown, fade, reducedMotion]);

  // ---- Actions --------------------------------------------------------------------------------

  const skipBack = settings.skipBackSeconds;
  const skipForward = settings.skipForwardSeconds;

  const toggleFullscreen = () => session$.toggleFullscreen(root.current as unknown as Element | null);

  const toggleSubtitles = () => {
    if (!now) return;
    session$.selectSubtitle(subtitleToggle(now.plan));
  };

  const onKey = (press: KeyPress) => {
    poke();
    const action = videoKeyAction(press, { back: skipBack, forward: skipForward }, sheet !== null);
    if (action === null) return;
    switch (action.type) {
      case 'togglePlay':
        session$.togglePlay();
        break;
      case 'skip':
        session$.skip(action.seconds);
        break;
      case 'fullscreen':
        toggleFullscreen();
        break;
      case 'mute':
        session$.toggleMuted();
        break;
      case 'subtitles':
        toggleSubtitles();
        break;
      case 'closeSheet':
        setSheet(null);
        break;
      case 'close':
        close();
        break;
    }
  };

  // ---- Gestures -------------------------------------------------------------------------------

  const [gestures] = useState(() => new VideoGestures());
  const rippleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gestureLayer = useRef<View>(null);

  const toggleControls = () => {
    setShown((v) => !v);
    setInteraction((n) => n + 1);
  };

  const doubleTap = (third: Third) => {
    if (third === 'middle') {
      toggleControls();
      return;
    }
    const side = third === 'left' ? 'back' : 'forward';
    const seconds = side === 'back' ? skipBack : skipForward;
    session$.skip(side === 'back' ? -seconds : seconds);
    setRipple((r) => nextRipple(r, side, seconds));
    if (rippleTimer.current) clearTimeout(rippleTimer.current);
    rippleTimer.current = setTimeout(() => setRipple(null), RIPPLE_MS);
  };

  const callbacks: GestureCallbacks = {
    tap: toggleControls,
    doubleTap,
    drag: (dy) => dragY.setValue(dy),
    dragEnd: (dy, speed) => {
      if (signedIn && dismissesAt(dy, speed)) minimise();
      else Animated.spring(dragY, { toValue: 0, useNativeDriver: false }).start();
    },
    pinch: (scale) => setFill((f) => fillAfterPinch(scale, f)),
    hover: poke,
  };
  useEffect(() => {
    gestures.listen(callbacks);
  });

  useEffect(() => {
    const element = gestureLayer.current as unknown as HTMLElement | null;
    if (element && typeof element.addEventListener === 'function') element.addEventListener('wheel', gestures.wheel, { passive: false });
    return () => {
      element?.removeEventListener?.('wheel', gestures.wheel);
      gestures.dispose();
      if (rippleTimer.current) clearTimeout(rippleTimer.current);
    };
  }, [gestures]);

  // ---- What shows -----------------------------------------------------------------------------

  const error = st.status === 'error';
  const busy = st.status === 'loading' || st.status === 'buffering' || (st.status === 'idle' && !error);
  const secondLine = item ? playerSecondLine(item, chapter) : null;
  const streamServer = session ? { baseUrl: session.serverUrl, token: session.token, deviceId: clientIdentity().deviceId } : null;
  const reduceFade = reducedMotion ? dragY.interpolate({ inputRange: [0, 400], outputRange: [1, 0.4], extrapolate: 'clamp' }) : 1;

  const pill: ReactNode[] = [];
  if (session$.pipSupported) pill.push(<RoundButton key="pip" icon="pip.enter" label="Picture in Picture" onPress={() => session$.startPip()} glass={false} />);
  if (togetherEntry !== null) pill.push(<RoundButton key="together" icon="person.2" label="Watch together" onPress={() => (poke(), together.open('player'))} glass={false} />);
  pill.push(<RoundButton key="tracks" icon="captions.bubble" label="Audio and subtitles" onPress={() => (poke(), setSheet('tracks'))} glass={false} />);
  pill.push(<RoundButton key="settings" icon="gearshape" label="Quality and speed" onPress={() => (poke(), setSheet('settings'))} glass={false} />);
  pill.push(<RoundButton key="full" icon="arrow.up.left.and.arrow.down.right" label="Full screen" onPress={() => (poke(), toggleFullscreen())} glass={false} />);

  const controlsBottom = insets.bottom + 24;

  return (
    <Animated.View ref={root} testID="player" style={[styles.screen, { transform: [{ translateY: dragY }], opacity: reduceFade }]}>
      <VideoSurface fill={fill} style={StyleSheet.absoluteFill} />
      <View
        ref={gestureLayer}
        testID="player-gestures"
        style={StyleSheet.absoluteFill}
        onLayout={(e) => gestures.resize(e.nativeEvent.layout.width)}
        {...({ onPointerDown: gestures.down, onPointerMove: gestures.move, onPointerUp: gestures.up, onPointerCancel: gestures.cancel } as object)}
      />
      {ripple && (
        <View pointerEvents="none" style={[styles.ripple, ripple.side === 'back' ? { left: '8%' } : { right: '8%' }]}>
          <Text testID="skip-ripple" style={styles.rippleText}>
            {rippleText(ripple)}
          </Text>
        </View>
      )}
      <SubtitleOverlay bottomOffset={shown ? 132 + insets.bottom : 40 + insets.bottom} />

      <Animated.View pointerEvents={shown ? 'box-none' : 'none'} testID="player-controls" style={[StyleSheet.absoluteFill, { opacity: fade }]}>
        <View pointerEvents="none" style={[styles.scrim, styles.topScrim]} />
        <View pointerEvents="none" style={[styles.scrim, styles.bottomScrim]} />

        <View pointerEvents="box-none" style={[styles.topBar, { paddingTop: insets.top + 12, paddingHorizontal: gutter }]}>
          <RoundButton icon="xmark" label="Close player" onPress={close} />
          <View style={styles.titles} pointerEvents="none">
            <Text role="heading" aria-level={1} numberOfLines={1} style={styles.title}>
              {item?.Name ?? ''}
            </Text>
            {secondLine !== null && (
              <Text numberOfLines={1} style={styles.second}>
                {secondLine}
              </Text>
            )}
          </View>
          <Glass style={styles.pill}>{pill}</Glass>
        </View>
        <together.Pill where="player" />

        {!scrubbing && !error && (
          <View pointerEvents="box-none" style={styles.centre}>
            <RoundButton
              icon={skipIcon('back', skipBack)}
              badge={String(skipBack)}
              label={`Back ${skipBack} seconds`}
              size={64}
              onPress={() => (poke(), session$.skip(-skipBack))}
            />
            {busy ? (
              <View style={styles.playButton} accessibilityLabel={st.playing ? 'Pause' : 'Play'}>
                <ActivityIndicator color="#FFFFFF" size="large" />
              </View>
            ) : (
              <RoundButton icon={st.playing ? 'pause.fill' : 'play.fill'} label={st.playing ? 'Pause' : 'Play'} size={84} onPress={() => (poke(), session$.togglePlay())} />
            )}
            <RoundButton
              icon={skipIcon('forward', skipForward)}
              badge={String(skipForward)}
              label={`Forward ${skipForward} seconds`}
              size={64}
              onPress={() => (poke(), session$.skip(skipForward))}
            />
          </View>
        )}

        <View pointerEvents="box-none" style={[styles.bottom, { paddingBottom: controlsBottom, paddingHorizontal: gutter }]}>
          <Timeline
            now={now}
            server={streamServer}
            gutter={gutter}
            onSeek={(seconds) => (poke(), session$.seekTo(seconds))}
            onScrubbing={(on) => (setScrubbing(on), poke())}
          />
        </View>
      </Animated.View>

      {now && (
        <Prompts
          now={now}
          dismissed={dismissed}
          autoplay={settings.autoplayNext}
          style={[styles.prompts, { right: gutter, bottom: shown ? controlsBottom + 84 : controlsBottom }]}
          onPlayNext={() => void session$.playNext()}
          onDismiss={setDismissed}
          onSkip={(target) => (poke(), session$.seekTo(target))}
        />
      )}

      {error && (
        <View style={styles.errorWrap} pointerEvents="box-none">
          <View style={styles.errorCard} role="alert">
            <Text role="heading" style={styles.errorTitle}>
              Playback stopped
            </Text>
            <Text style={styles.errorText}>{st.error || 'The video could not be played.'}</Text>
            <View style={styles.errorButtons}>
              <CardButton title="Try Again" primary onPress={() => void session$.retry()} />
              <CardButton title="Close" onPress={close} />
            </View>
          </View>
        </View>
      )}

      <KeyInput enabled={sheet === null && !togetherOpen} onKey={onKey} />
      <together.SheetHost where="player" />
      {now && (
        <PlayerSheet
          visible={sheet === 'tracks'}
          title="Audio & Subtitles"
          sections={trackSections(now.plan, { selectAudio: (i) => session$.selectAudio(i), selectSubtitle: (i) => session$.selectSubtitle(i) })}
          onClose={() => setSheet(null)}
        />
      )}
      {now && (
        <PlayerSheet
          visible={sheet === 'settings'}
          title="Playback"
          sections={settingsSections({
            plan: now.plan,
            rate: st.rate,
            quality: now.bitrateChoice,
            wifiLabel: qualityLabel(settings.wifiBitrate),
            cellularLabel: qualityLabel(settings.cellularBitrate),
            qualities: QUALITY_OPTIONS,
            setQuality: (bitrate) => session$.setQuality(bitrate),
            setRate: (rate) => session$.setRate(rate),
          })}
          onClose={() => setSheet(null)}
        />
      )}
    </Animated.View>
  );
}

/** The position bar and the times beside it. */
function Timeline({ now, server, gutter, onSeek, onScrubbing }: { now: NowPlaying | null; server: StreamServer | null; gutter: number; onSeek(seconds: number): void; onScrubbing(on: boolean): void }) {
  const { position, duration, buffered, playing } = usePlayerStore(useShallow(selectTimeline));
  return (
    <>
      <Scrubber
        position={position}
        duration={duration}
        buffered={buffered}
        playing={playing}
        chapters={now?.chapters ?? []}
        trickplay={now?.trickplay ?? null}
        server={server}
        itemId={now?.item.Id ?? null}
        mediaSourceId={now?.plan.mediaSourceId ?? null}
        gutter={gutter}
        onSeek={onSeek}
        onScrubbing={onScrubbing}
      />
      <View style={styles.times} pointerEvents="none">
        <Text testID="position" style={styles.time}>
          {formatTime(position)}
        </Text>
        <Text testID="remaining" style={styles.time}>
          {formatTime(-Math.max(0, duration - position))}
        </Text>
      </View>
    </>
  );
}

interface PromptsProps {
  now: NowPlaying;
  dismissed: Dismissed | null;
  autoplay: boolean;
  style: StyleProp<ViewStyle>;
  onPlayNext(): void;
  onDismiss(dismissed: Dismissed): void;
  onSkip(target: number): void;
}

/** Near the end the next-up card, over an intro or the credits the skip pill. */
function Prompts({ now, dismissed, autoplay, style, onPlayNext, onDismiss, onSkip }: PromptsProps) {
  const { position, duration } = usePlayerStore(useShallow(selectProgress));
  const item = now.item;
  const hasNext = now.next != null;
  const startsAt = nextUpStartsAt(now.segments, duration || null);
  const dismissedAt = dismissed && dismissed.itemId === item.Id ? dismissed.position : null;
  const phase = nextUpPhase(position, startsAt, hasNext, dismissedAt);
  const prompt = phase !== 'counting' ? skipPromptAt(now.segments, position, duration || null, hasNext) : null;
  if (!((phase === 'counting' && now.next) || prompt)) return null;
  return (
    <View pointerEvents="box-none" style={style}>
      {phase === 'counting' && now.next ? (
        <NextUpCard
          key={now.next.Id}
          next={now.next}
          autoplay={autoplay}
          onPlay={onPlayNext}
          onCancel={() => item.Id && onDismiss({ itemId: item.Id, position })}
        />
      ) : prompt ? (
        <SkipPill label={prompt.label} onPress={() => onSkip(prompt.target)} />
      ) : null}
    </View>
  );
}

const styles = StyleSheet.create({
  screen: { flex: 1, backgroundColor: '#000000', overflow: 'hidden' },
  scrim: { position: 'absolute', left: 0, right: 0, height: 160 },
  topScrim: { top: 0, backgroundImage: 'linear-gradient(rgba(0,0,0,0.55), transparent)' } as object,
  bottomScrim: { bottom: 0, height: 200, backgroundImage: 'linear-gradient(transparent, rgba(0,0,0,0.65))' } as object,
  topBar: { position: 'absolute', top: 0, left: 0, right: 0, flexDirection: 'row', alignItems: 'center', gap: 12 },
  titles: { flex: 1, minWidth: 0 },
  title: { color: '#FFFFFF', fontSize: 17, fontWeight: '600' },
  second: { color: 'rgba(255,255,255,0.78)', fontSize: 13, marginTop: 2 },
  pill: { flexDirection: 'row', borderRadius: 22, paddingHorizontal: 4, height: 44, alignItems: 'center' },
  centre: { position: 'absolute', top: 0, left: 0, right: 0, bottom: 0, flexDirection: 'row', alignItems: 'center', justifyContent: 'center', gap: 56 },
  playButton: { width: 84, height: 84, alignItems: 'center', justifyContent: 'center' },
  bottom: { position: 'absolute', left: 0, right: 0, bottom: 0 },
  times: { flexDirection: 'row', justifyContent: 'space-between', marginTop: 2 },
  time: { color: '#FFFFFF', fontSize: 13, fontVariant: ['tabular-nums'] },
  prompts: { position: 'absolute', alignItems: 'flex-end' },
  ripple: { position: 'absolute', top: '45%', paddingHorizontal: 18, paddingVertical: 10, borderRadius: 999, backgroundColor: 'rgba(0,0,0,0.45)' },
  rippleText: { color: '#FFFFFF', fontSize: 20, fontWeight: '700' },
  errorWrap: { position: 'absolute', top: 0, left: 0, right: 0, bottom: 0, alignItems: 'center', justifyContent: 'center', padding: 24 },
  errorCard: { width: 360, maxWidth: '100%', borderRadius: 16, padding: 20, gap: 10, backgroundColor: 'rgba(28,28,33,0.92)' },
  errorTitle: { color: '#FFFFFF', fontSize: 19, fontWeight: '700' },
  errorText: { color: 'rgba(255,255,255,0.78)', fontSize: 15 },
  errorButtons: { flexDirection: 'row', gap: 10, marginTop: 8 },
});
