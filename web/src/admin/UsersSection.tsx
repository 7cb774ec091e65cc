// The server's users: administrators first, then by name; a row opens the user's editor, which in
// the wide layout can stand beside the list.
import { router } from 'expo-router';
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { Avatar } from '@/ui/kit';
import { LoadingState } from '@/ui/LoadingState';
import { Touchable } from '@/ui/Touchable';

import type { AdminTarget } from './access';
import type { User } from './client';
import { openAdminUser } from './navigation';
import { useUsers } from './queries';
import { UserEditor } from './UserEditor';
import { sortUsers, userAvatarUrl, userTimes } from './users';
import { AdminGroup, Badge, Columns, useWide } from './widgets';

export const USER_ROW_AVATAR = 36;

export function UsersSection({ target, split = false }: { target: AdminTarget; split?: boolean }) {
  const users = useUsers(target);
  const wide = useWide();
  const [chosen, setChosen] = useState<string | null>(null);
  if (users.isPending) return <LoadingState rows={5} />;
  if (users.data === undefined) return <ErrorState error={users.error} onRetry={() => void users.refetch()} />;
  const list = sortUsers(users.data);
  const beside = split && wide;
  const selected = beside ? (list.find((u) => u.Id === chosen) ?? list[0] ?? null) : null;
  const listView = (
    <View>
      <Button
        variant="tonalAccent"
        icon="person.badge.plus"
        title="Invite someone"
        onPress={() => router.push(`/invite/${encodeURIComponent(target.serverId)}`)}
      />
      <AdminGroup title={`Users · ${list.length}`} footer="Invite someone makes a new user and gives you one link to send.">
        {list.length === 0 ? (
          <EmptyRow />
        ) : (
          list.map((user) => (
            <UserRow
              key={user.Id}
              target={target}
              user={user}
              selected={selected?.Id === user.Id}
              onPress={() => (beside ? setChosen(user.Id ?? null) : openAdminUser(target.serverId, user.Id ?? ''))}
            />
          ))
        )}
      </AdminGroup>
    </View>
  );
  if (!beside) return listView;
  return (
    <Columns
      left={listView}
      right={selected?.Id ? <UserEditor key={selected.Id} target={target} userId={selected.Id} embedded onDeleted={() => setChosen(null)} /> : null}
    />
  );
}

function EmptyRow() {
  const s = useStyles(makeStyles);
  return <Text style={s.empty}>No users.</Text>;
}

function UserRow({ target, user, selected, onPress }: { target: AdminTarget; user: User; selected: boolean; onPress(): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const admin = user.Policy?.IsAdministrator === true;
  const disabled = user.Policy?.IsDisabled === true;
  const times = userTimes(user);
  const name = user.Name ?? '';
  const label = `${name}${admin ? ', administrator' : ''}${disabled ? ', disabled' : ''}. Last active ${times.active}. Last sign-in ${times.signedIn}`;
  return (
    <Touchable
      kind="row"
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      accessibilityState={{ selected }}
      style={({ pressed }) => [s.row, (selected || pressed) && { backgroundColor: selected ? c.accentSoft : c.surface2 }]}
    >
      <View style={{ opacity: disabled ? 0.5 : 1 }}>
        <Avatar name={name} imageUrl={userAvatarUrl(target, user, USER_ROW_AVATAR)} size={USER_ROW_AVATAR} />
      </View>
      <View style={s.texts}>
        <View style={s.nameLine}>
          <Text style={[s.name, disabled && { color: c.text2 }]} numberOfLines={1}>
            {name}
          </Text>
          {user.Id === target.userId && <Text style={s.you}>You</Text>}
        </View>
        <Text style={s.meta} numberOfLines={1}>{`Active ${times.active} · Signed in ${times.signedIn}`}</Text>
        {(admin || disabled) && (
          <View style={s.badges}>
            {admin && <Badge label="Admin" tone="accent" icon="checkmark.shield" />}
            {disabled && <Badge label="Disabled" tone="danger" icon="nosign" />}
          </View>
        )}
      </View>
      <Icon name="chevron.right" size={15} color={c.text3} weight="semibold" />
    </Touchable>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.md },
    texts: { flex: 1, gap: spacing.xxs },
    nameLine: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    name: { ...font('body'), color: c.text, flexShrink: 1 },
    you: { ...font('footnote'), color: c.accent, fontWeight: '600' },
    meta: { ...font('footnote'), color: c.text2 },
    badges: { flexDirection: 'row', gap: spacing.sm, marginTop: spacing.xxs },
    empty: { ...font('body'), color: c.text2, padding: spacing.lg },
  });
