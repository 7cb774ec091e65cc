// The editor of one user: which libraries the user sees, what the user may do, the limits, and
// the account itself. Rights are changed in a draft and saved together as one whole policy;
// account actions take effect at once, after a confirmation where they cannot be taken back.
import { useMemo, useState, type ReactNode } from 'react';
import { StyleSheet, Text, View } from 'react-native';
import { useSafeAreaInsets } from 'react-native-safe-area-context';

import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { confirmDestructive } from '@/ui/confirm';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { ActionRow, Avatar, OptionSheet, SettingsRow, Switch } from '@/ui/kit';
import { LoadingState } from '@/ui/LoadingState';
import { toast } from '@/ui/toast';

import type { AdminTarget } from './access';
import type { Policy, User } from './client';
import { EMBEDDED_EDITOR_WIDE } from './constants';
import {
  BITRATE_LIMITS,
  bitrateLimitLabel,
  buildPolicyUpdate,
  describeChanges,
  draftFrom,
  hasLibrary,
  parentalRatingOptions,
  policyDiff,
  SYNCPLAY_OPTIONS,
  syncPlayLabel,
  toggleLibrary,
  type Draft,
} from './policy';
import { adminKey, useAdminAction, useLibraries, useRatings, useUsers } from './queries';
import { userAvatarUrl, userTimes } from './users';
import { AdminGroup, Badge, Card, Columns, ConfirmSheet, TextSheet, useWide } from './widgets';

/** Room below the docked save bar on the user screen: the tab bar above the bottom inset, and a gap. */
const DOCK_TAB_BAR = 76;
const DOCK_GAP = 12;

type Choosing = 'syncplay' | 'bitrate' | 'rating' | null;

export interface UserEditorProps {
  target: AdminTarget;
  userId: string;
  /** Beside the user list, rather than on a screen of its own. */
  embedded?: boolean;
  onDeleted?: () => void;
}

export function UserEditor({ target, userId, embedded = false, onDeleted }: UserEditorProps) {
  const users = useUsers(target);
  if (users.isPending) return <LoadingState rows={6} />;
  if (users.data === undefined) return <ErrorState error={users.error} onRetry={() => void users.refetch()} />;
  const user = users.data.find((u) => u.Id === userId);
  if (!user || !user.Policy) {
    return <EmptyState icon="person" title="This user does not exist any more" message="Someone deleted the user, or the list changed." />;
  }
  return <Editor target={target} user={user} policy={user.Policy} embedded={embedded} onDeleted={onDeleted} />;
}

function Editor({ target, user, policy, embedded, onDeleted }: { target: AdminTarget; user: User; policy: Policy; embedded: boolean; onDeleted?: () => void }) {
  const s = useStyles(makeStyles);
  const wide = useWide();
  const { contentWidth } = useLayout();
  const insets = useSafeAreaInsets();
  const libraries = useLibraries(target);
  const ratings = useRatings(target);
  const { run, isBusy } = useAdminAction();
  const loaded = JSON.stringify(policy);
  const [draft, setDraft] = useState<Draft>(() => draftFrom(policy));
  // A policy read anew (after a save, or changed elsewhere) starts the draft again.
  const [draftOf, setDraftOf] = useState(loaded);
  if (draftOf !== loaded) {
    setDraftOf(loaded);
    setDraft(draftFrom(policy));
  }
  const [choosing, setChoosing] = useState<Choosing>(null);
  const [settingPassword, setSettingPassword] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const name = user.Name || 'this user';
  const id = user.Id ?? '';
  const self = id === target.userId;
  const admin = policy.IsAdministrator === true;
  const disabled = policy.IsDisabled === true;
  const times = userTimes(user);
  const refresh = [adminKey(target, 'users')];
  const changed = policyDiff(policy, draft);
  const changes = describeChanges(changed);
  const allIds = useMemo(() => (libraries.data ?? []).map((l) => l.ItemId ?? '').filter(Boolean), [libraries.data]);
  const ratingOptions = parentalRatingOptions(ratings.data ?? []);
  const set = <K extends keyof Draft>(key: K, value: Draft[K]) => setDraft((d) => ({ ...d, [key]: value }));

  const save = () => {
    const update = buildPolicyUpdate(policy, draft);
    if (update === null) return;
    void run('policy', () => target.api.updatePolicy(id, update), { success: `Saved ${changes} for ${name}`, invalidate: refresh });
  };
  const setEnabled = async (on: boolean) => {
    if (!on && !(await confirmDestructive(`Disable ${name}?`, `${name} cannot sign in or play anything until you enable the account again. Open sessions end.`, 'Disable'))) return;
    const update = buildPolicyUpdate(policy, { IsDisabled: !on });
    if (update === null) return;
    void run('policy', () => target.api.updatePolicy(id, update), { success: `${name} is ${on ? 'enabled' : 'disabled'}`, invalidate: refresh });
  };
  const setPassword = async (password: string) => {
    const ok = await run('password', () => target.api.setPassword(id, password), { success: `New password set for ${name}`, icon: 'key', invalidate: refresh });
    if (ok) setSettingPassword(false);
  };
  const removePassword = async () => {
    if (!(await confirmDestructive(`Remove the password of ${name}?`, `${name} can then sign in with no password. Do this only on a server that is not open to the internet.`, 'Remove password'))) return;
    void run('password', () => target.api.removePassword(id), { success: `${name} has no password now`, icon: 'key', invalidate: refresh });
  };
  const remove = async () => {
    const ok = await run('delete', () => target.api.deleteUser(id), { success: `${name} is deleted`, icon: 'trash', invalidate: refresh });
    if (ok) {
      setDeleting(false);
      onDeleted?.();
    }
  };
  const openRatings = () => {
    if (ratings.isError && !ratings.data) toast('Could not load the ratings of the server.', { icon: 'exclamationmark.triangle' });
    else setChoosing('rating');
  };
  const ratingLabel =
    draft.MaxParentalRating == null ? 'No limit' : (ratingOptions.find((o) => o.value === draft.MaxParentalRating)?.label ?? String(draft.MaxParentalRating));

  const switchRow = (icon: string, label: string, value: boolean, onChange: (on: boolean) => void, busy = false) => (
    <SettingsRow
      key={label}
      icon={icon}
      label={label}
      trailing={<Switch value={value} label={label} busy={busy} onValueChange={onChange} />}
    />
  );

  const head = (
    <Card>
      <View style={s.head}>
        <Avatar name={user.Name ?? ''} imageUrl={userAvatarUrl(target, user, sizes.avatarLarge)} size={sizes.avatarLarge} />
        <View style={{ flex: 1, gap: spacing.xxs }}>
          <Text role="heading" aria-level={2} style={s.name} numberOfLines={2}>
            {name}
          </Text>
          <Text style={s.meta}>{`Active ${times.active} · Signed in ${times.signedIn}`}</Text>
        </View>
      </View>
      <View style={s.badges}>
        {admin && <Badge label="Admin" tone="accent" icon="checkmark.shield" />}
        {disabled ? <Badge label="Disabled" tone="danger" icon="nosign" /> : <Badge label="Enabled" tone="success" />}
        {user.HasPassword === false && <Badge label="No password" tone="warning" icon="key" />}
      </View>
    </Card>
  );

  const access = (
    <AdminGroup
      key="libraries"
      title="Library access"
      footer={admin ? 'Administrators manage the server. Library access still decides what they see in apps.' : 'The user sees only the libraries that are on.'}
    >
      {switchRow('square.stack', 'All libraries', draft.EnableAllFolders, (on) =>
        setDraft((d) => ({ ...d, EnableAllFolders: on, EnabledFolders: on ? [] : [...allIds] })),
      )}
      {libraries.isError && !libraries.data ? (
        <Text style={s.note}>Could not load the libraries.</Text>
      ) : (
        (libraries.data ?? []).map((library) =>
          switchRow('folder', library.Name || 'Library', hasLibrary(draft, library.ItemId ?? ''), (on) =>
            setDraft((d) => toggleLibrary(d, allIds, library.ItemId ?? '', on)),
          ),
        )
      )}
    </AdminGroup>
  );

  const allowed = (
    <AdminGroup key="allowed" title="Allowed">
      {switchRow('arrow.down.circle', 'Downloads', draft.EnableContentDownloading, (on) => set('EnableContentDownloading', on))}
      {switchRow('globe', 'Remote access', draft.EnableRemoteAccess, (on) => set('EnableRemoteAccess', on))}
      {switchRow('film', 'Video transcoding', draft.EnableVideoPlaybackTranscoding, (on) => set('EnableVideoPlaybackTranscoding', on))}
      {switchRow('music.note', 'Audio transcoding', draft.EnableAudioPlaybackTranscoding, (on) => set('EnableAudioPlaybackTranscoding', on))}
      <SettingsRow icon="person.2" label="SyncPlay" value={syncPlayLabel(draft.SyncPlayAccess)} onPress={() => setChoosing('syncplay')} />
    </AdminGroup>
  );

  const limits = (
    <AdminGroup key="limits" title="Limits" footer="The bitrate limit applies to streams outside the home network.">
      <SettingsRow icon="gauge" label="Max streaming bitrate" value={bitrateLimitLabel(draft.RemoteClientBitrateLimit)} onPress={() => setChoosing('bitrate')} />
      <SettingsRow icon="lock.fill" label="Max parental rating" value={ratingLabel} onPress={openRatings} />
    </AdminGroup>
  );

  // The server refuses to disable an administrator and to empty an administrator's password, and
  // asks the account in use for its current password, so those rows are not offered there.
  const account = (
    <AdminGroup key="account" title="Account" footer={self ? 'You cannot disable or delete the account that you use now.' : undefined}>
      {!self && !admin && switchRow('person', 'Account enabled', !disabled, (on) => void setEnabled(on), isBusy('policy'))}
      {!self && <SettingsRow icon="key" label="Set a new password" onPress={() => setSettingPassword(true)} />}
      {!self && !admin && user.HasPassword !== false && <SettingsRow icon="key" label="Remove password" onPress={() => void removePassword()} />}
    </AdminGroup>
  );

  const danger = self ? null : (
    <AdminGroup key="delete">
      <ActionRow label={`Delete ${name}`} onPress={() => setDeleting(true)} />
    </AdminGroup>
  );

  const saveBar =
    changed.length === 0 ? null : (
      <View
        role="region"
        aria-label="Unsaved changes"
        style={[s.bar, !embedded && { position: 'absolute', left: spacing.lg, right: spacing.lg, bottom: insets.bottom + DOCK_TAB_BAR + DOCK_GAP }]}
      >
        <Text style={s.barText} numberOfLines={2}>{`Not saved: ${changes}`}</Text>
        <Button variant="smallTonal" title="Discard" onPress={() => setDraft(draftFrom(policy))} />
        <Button variant="small" title="Save changes" loading={isBusy('policy')} onPress={save} />
      </View>
    );

  const twoColumns = embedded ? contentWidth >= EMBEDDED_EDITOR_WIDE : wide;
  const body = twoColumns ? (
    <Columns
      wide
      share={embedded ? 0.5 : 0.42}
      left={
        <View>
          {head}
          {account}
          {danger}
        </View>
      }
      right={
        <View>
          {access}
          {allowed}
          {limits}
        </View>
      }
    />
  ) : (
    <View>
      {head}
      {access}
      {allowed}
      {limits}
      {account}
      {danger}
    </View>
  );

  return (
    <View style={[{ gap: spacing.md }, !embedded && changed.length > 0 && { paddingBottom: 96 }]}>
      {embedded && saveBar}
      {body}
      {!embedded && saveBar}
      <Choices
        choosing={choosing}
        draft={draft}
        ratingOptions={ratingOptions}
        ratingsLoading={ratings.isPending}
        onChoose={(key, value) => {
          set(key, value as never);
          setChoosing(null);
        }}
        onClose={() => setChoosing(null)}
      />
      <TextSheet
        visible={settingPassword}
        title={`New password for ${name}`}
        label="New password"
        hint={`${name} signs in with this password from now on. Open sessions end.`}
        action="Set password"
        secure
        busy={isBusy('password')}
        onSubmit={(password) => void setPassword(password)}
        onClose={() => setSettingPassword(false)}
      />
      <ConfirmSheet
        visible={deleting}
        title={`Delete ${name}?`}
        message="The account, its settings, its watch history and its favourites are removed from the server. This cannot be undone."
        action="Delete user"
        typed={user.Name ?? ''}
        busy={isBusy('delete')}
        onConfirm={() => void remove()}
        onClose={() => setDeleting(false)}
      />
    </View>
  );
}

function Choices({
  choosing,
  draft,
  ratingOptions,
  ratingsLoading,
  onChoose,
  onClose,
}: {
  choosing: Choosing;
  draft: Draft;
  ratingOptions: { value: number | null; label: string }[];
  ratingsLoading: boolean;
  onChoose(key: keyof Draft, value: unknown): void;
  onClose(): void;
}): ReactNode {
  return (
    <>
      <OptionSheet
        visible={choosing === 'syncplay'}
        title="SyncPlay"
        options={SYNCPLAY_OPTIONS}
        selected={[draft.SyncPlayAccess]}
        onSelect={(value) => onChoose('SyncPlayAccess', value)}
        onClose={onClose}
      />
      <OptionSheet
        visible={choosing === 'bitrate'}
        title="Max streaming bitrate"
        options={BITRATE_LIMITS}
        selected={[draft.RemoteClientBitrateLimit]}
        onSelect={(value) => onChoose('RemoteClientBitrateLimit', value)}
        onClose={onClose}
      />
      <OptionSheet
        visible={choosing === 'rating'}
        title="Max parental rating"
        options={ratingOptions}
        selected={[draft.MaxParentalRating]}
        source={{ loading: ratingsLoading }}
        onSelect={(value) => onChoose('MaxParentalRating', value)}
        onClose={onClose}
      />
    </>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    head: { flexDirection: 'row', alignItems: 'center', gap: spacing.md },
    name: { ...font('title3'), color: c.text },
    meta: { ...font('footnote'), color: c.text2 },
    badges: { flexDirection: 'row', flexWrap: 'wrap', gap: spacing.sm },
    note: { ...font('footnote'), color: c.danger, padding: spacing.lg },
    bar: {
      flexDirection: 'row',
      alignItems: 'center',
      gap: spacing.sm,
      padding: spacing.md,
      borderRadius: 14,
      backgroundColor: c.surface,
      borderWidth: sizes.hairline,
      borderColor: c.separator,
    },
    barText: { ...font('subheadline'), color: c.text, flex: 1 },
  });
