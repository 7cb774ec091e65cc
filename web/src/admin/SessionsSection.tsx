// Now playing: every session connected to the server, what it plays and how, with the controls
// to pause, stop, end a transcode or send a message.
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { confirmDestructive } from '@/ui/confirm';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { LoadingState } from '@/ui/LoadingState';

import type { AdminTarget } from './access';
import type { Session } from './client';
import { MESSAGE_MAX_LENGTH } from './constants';
import { formatClock, formatSince } from './format';
import { playingLines, sessionPlayInfo, sessionWho, sortSessions } from './playing';
import { adminKey, useAdminAction, useLive, useSessions } from './queries';
import { Badge, Bar, Card, CardGrid, LiveNote, SectionHeader, TextSheet } from './widgets';

export function SessionsSection({ target }: { target: AdminTarget }) {
  const sessions = useSessions(target);
  const live = useLive();
  const [messaging, setMessaging] = useState<Session | null>(null);
  const actions = useAdminAction();
  if (sessions.isPending) return <LoadingState rows={5} />;
  if (sessions.data === undefined) return <ErrorState error={sessions.error} onRetry={() => void sessions.refetch()} />;
  const list = sortSessions(sessions.data);
  const playing = list.filter((x) => x.NowPlayingItem);
  const connected = list.filter((x) => !x.NowPlayingItem);
  const refresh = [adminKey(target, 'sessions')];

  const send = async (session: Session, text: string) => {
    const ok = await actions.run(`message:${session.Id}`, () => target.api.sendMessage(session.Id ?? '', text.trim()), {
      success: `Message sent to ${sessionWho(session)}`,
      invalidate: refresh,
    });
    if (ok) setMessaging(null);
  };

  return (
    <View>
      <LiveNote time={sessions.dataUpdatedAt} live={live} error={sessions.errorUpdatedAt > sessions.dataUpdatedAt} />
      {list.length === 0 ? (
        <EmptyState icon="play.rectangle" title="No sessions" message="Nobody uses the server now." />
      ) : (
        <>
          <SectionHeader title={`Playing · ${playing.length}`} />
          {playing.length === 0 ? (
            <EmptyState icon="play.rectangle" title="Nothing plays now" message="The sessions below are connected, but they do not play anything." />
          ) : (
            <CardGrid>
              {playing.map((session) => (
                <SessionCard key={session.Id} target={target} session={session} actions={actions} onMessage={() => setMessaging(session)} />
              ))}
            </CardGrid>
          )}
          {connected.length > 0 && (
            <>
              <SectionHeader title={`Connected · ${connected.length}`} />
              <CardGrid>
                {connected.map((session) => (
                  <SessionCard key={session.Id} target={target} session={session} actions={actions} onMessage={() => setMessaging(session)} />
                ))}
              </CardGrid>
            </>
          )}
        </>
      )}
      <TextSheet
        visible={messaging !== null}
        title={`Message to ${messaging?.UserName || 'session'}`}
        label="Message"
        hint={`The text shows on ${messaging?.DeviceName || 'the device'} for 15 seconds, if the app there supports messages.`}
        action="Send"
        multiline
        busy={messaging !== null && actions.isBusy(`message:${messaging.Id}`)}
        validate={(text) => (text.length > MESSAGE_MAX_LENGTH ? `Use ${MESSAGE_MAX_LENGTH} characters or less.` : null)}
        onSubmit={(text) => messaging && void send(messaging, text)}
        onClose={() => setMessaging(null)}
      />
    </View>
  );
}

function SessionCard({
  target,
  session,
  actions,
  onMessage,
}: {
  target: AdminTarget;
  session: Session;
  actions: ReturnType<typeof useAdminAction>;
  onMessage(): void;
}) {
  const s = useStyles(makeStyles);
  const item = session.NowPlayingItem ?? null;
  const info = sessionPlayInfo(session);
  const who = sessionWho(session);
  const id = session.Id ?? '';
  const refresh = [adminKey(target, 'sessions')];
  const device = [session.DeviceName, [session.Client, session.ApplicationVersion].filter(Boolean).join(' ')].filter(Boolean).join(' · ');
  const itemName = item?.Name || 'the item';

  const pauseOrResume = () => {
    const resume = info.paused;
    void actions.run(`pause:${id}`, () => target.api.playstate(id, resume ? 'Unpause' : 'Pause'), {
      success: `${resume ? 'Resumed' : 'Paused'} ${who}`,
      invalidate: refresh,
    });
  };
  const stop = async () => {
    if (!(await confirmDestructive('Stop playback?', `${who} stops playing ${itemName}.`, 'Stop'))) return;
    void actions.run(`stop:${id}`, () => target.api.playstate(id, 'Stop'), { success: `Stopped playback for ${who}`, invalidate: refresh });
  };
  const stopTranscode = async () => {
    if (!(await confirmDestructive('Stop the transcode?', `The server stops converting ${itemName} for ${who}. Playback on that device stops.`, 'Stop transcode'))) return;
    void actions.run(`transcode:${id}`, () => target.api.stopTranscode(session), {
      success: (how) => (how === 'stopped' ? `Stopped playback and its transcode for ${who}` : `Stopped the transcode for ${who}`),
      invalidate: refresh,
    });
  };

  const lines = item ? playingLines(item) : null;
  return (
    <Card testID={`session-${id}`}>
      <View>
        <Text style={s.user} numberOfLines={1}>
          {session.UserName || 'No user'}
        </Text>
        <Text style={s.meta} numberOfLines={1}>
          {device}
        </Text>
      </View>
      {item && lines ? (
        <View style={{ gap: spacing.sm }}>
          <View>
            <Text style={s.title} numberOfLines={2}>
              {lines.title}
            </Text>
            {lines.subtitle !== null && (
              <Text style={s.meta} numberOfLines={1}>
                {lines.subtitle}
              </Text>
            )}
          </View>
          {info.progress !== null && (
            <View style={{ gap: spacing.xs }}>
              <Bar value={info.progress} label="Playback position" />
              <View style={s.times}>
                <Text style={s.meta}>{formatClock(session.PlayState?.PositionTicks) ?? '0:00'}</Text>
                <Text style={s.meta}>{formatClock(item.RunTimeTicks) ?? ''}</Text>
              </View>
            </View>
          )}
          <View style={s.badges}>
            {info.method !== null && <Badge label={info.method} tone={info.transcoding ? 'warning' : 'success'} />}
            {info.paused && <Badge label="Paused" />}
            {info.bitrate !== null && <Badge label={info.bitrate} />}
            {info.converted !== null && <Badge label={`Converted ${info.converted} %`} />}
          </View>
          {info.reasons !== null && <Text style={s.meta}>{`Why: ${info.reasons}`}</Text>}
          {info.detail !== null && <Text style={s.meta}>{info.detail}</Text>}
        </View>
      ) : (
        <Text style={s.meta}>{`Idle · active ${formatSince(session.LastActivityDate) ?? 'recently'}`}</Text>
      )}
      <View style={s.buttons}>
        {item && session.SupportsMediaControl !== false && (
          <>
            <Button
              variant="smallTonal"
              icon={info.paused ? 'play.fill' : 'pause.fill'}
              title={info.paused ? 'Resume' : 'Pause'}
              loading={actions.isBusy(`pause:${id}`)}
              onPress={pauseOrResume}
            />
            <Button variant="smallTonal" icon="stop.fill" title="Stop" loading={actions.isBusy(`stop:${id}`)} onPress={() => void stop()} />
          </>
        )}
        {item && info.transcoding && (
          <Button variant="smallTonal" title="Stop transcode" loading={actions.isBusy(`transcode:${id}`)} onPress={() => void stopTranscode()} />
        )}
        {session.SupportsRemoteControl !== false && <Button variant="smallTonal" icon="message" title="Message" onPress={onMessage} />}
      </View>
    </Card>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    user: { ...font('headline'), color: c.text },
    title: { ...font('subheadline'), color: c.text, fontWeight: '600' },
    meta: { ...font('footnote'), color: c.text2 },
    times: { flexDirection: 'row', justifyContent: 'space-between' },
    badges: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
    buttons: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
  });
