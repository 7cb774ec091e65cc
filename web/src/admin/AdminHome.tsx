// The administration home of a server and the screens of one section, one user and one log:
// each passes the gate, then draws its part in an administration page.
import { router } from 'expo-router';
import { useState, type ReactNode } from 'react';
import { ScrollView, StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { SettingsRow } from '@/ui/kit';
import { Touchable } from '@/ui/Touchable';

import type { AdminTarget } from './access';
import { ActivitySection } from './ActivitySection';
import { AdminGate } from './AdminGate';
import { AdminPage } from './AdminPage';
import { DashboardSection } from './DashboardSection';
import { DevicesSection } from './DevicesSection';
import { LibrariesSection } from './LibrariesSection';
import { LogsSection, LogViewer } from './LogsSection';
import { openAdminSection } from './navigation';
import { refreshAnswers } from './queries';
import { ADMIN_SECTIONS, sectionLabel, type AdminSectionKey } from './sections';
import { ServerGroup, WebDashboardGroup } from './ServerGroups';
import { SessionsSection } from './SessionsSection';
import { TasksSection } from './TasksSection';
import { UserEditor } from './UserEditor';
import { UsersSection } from './UsersSection';
import { AdminGroup, useWide } from './widgets';

const SIDE_PANE = 320;

/** One section's content for the target. */
export function SectionContent({ target, section, onOpen }: { target: AdminTarget; section: AdminSectionKey; onOpen?: (key: AdminSectionKey) => void }) {
  switch (section) {
    case 'dashboard':
      return <DashboardSection target={target} onOpen={onOpen} />;
    case 'sessions':
      return <SessionsSection target={target} />;
    case 'users':
      return <UsersSection target={target} split />;
    case 'libraries':
      return <LibrariesSection target={target} />;
    case 'tasks':
      return <TasksSection target={target} />;
    case 'activity':
      return <ActivitySection target={target} />;
    case 'devices':
      return <DevicesSection target={target} />;
    case 'logs':
      return <LogsSection target={target} />;
  }
}

export function AdminHome({ serverId }: { serverId: string }) {
  return <AdminGate serverId={serverId} title="Admin">{(target) => <HomeBody target={target} />}</AdminGate>;
}

function HomeBody({ target }: { target: AdminTarget }) {
  const wide = useWide();
  return wide ? <WideHome target={target} /> : <NarrowHome target={target} />;
}

function NarrowHome({ target }: { target: AdminTarget }) {
  return (
    <AdminPage target={target}>
      <DashboardSection target={target} />
      <AdminGroup title="Manage">
        {ADMIN_SECTIONS.filter((section) => section.key !== 'dashboard').map((section) => (
          <SettingsRow key={section.key} icon={section.icon} label={section.label} onPress={() => openAdminSection(target.serverId, section.key)} />
        ))}
      </AdminGroup>
      <WebDashboardGroup target={target} />
      <ServerGroup target={target} />
    </AdminPage>
  );
}

function WideHome({ target }: { target: AdminTarget }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const [selected, setSelected] = useState<AdminSectionKey>('dashboard');
  return (
    <View style={s.panes}>
      <ScrollView style={s.side} contentContainerStyle={s.sideContent}>
        <Text role="heading" aria-level={2} numberOfLines={2} style={s.server}>
          {target.serverName}
        </Text>
        <View role="tablist" aria-label="Sections" style={s.tabs}>
          {ADMIN_SECTIONS.map((section) => {
            const on = section.key === selected;
            return (
              <Touchable
                key={section.key}
                kind="row"
                radius={10}
                accessibilityRole="tab"
                aria-selected={on}
                accessibilityState={{ selected: on }}
                accessibilityLabel={section.label}
                onPress={() => setSelected(section.key)}
                style={({ pressed }) => [s.tab, on ? { backgroundColor: c.accentSoft } : pressed ? { backgroundColor: c.surface2 } : null]}
              >
                <Icon name={section.icon} size={18} color={on ? c.accent : c.text2} />
                <Text style={[s.tabLabel, on && { color: c.accent, fontWeight: '600' }]} numberOfLines={1}>
                  {section.label}
                </Text>
                {on && <Icon name="chevron.right" size={15} color={c.accent} weight="semibold" />}
              </Touchable>
            );
          })}
        </View>
        <WebDashboardGroup target={target} />
        <ServerGroup target={target} />
      </ScrollView>
      <View style={{ flex: 1 }}>
        <Text role="heading" aria-level={2} style={s.sectionTitle}>
          {sectionLabel(selected)}
        </Text>
        <AdminPage target={target} inset={false}>
          <SectionContent key={selected} target={target} section={selected} onOpen={setSelected} />
        </AdminPage>
      </View>
    </View>
  );
}

export function AdminSectionScreen({ serverId, section }: { serverId: string; section: AdminSectionKey }) {
  return (
    <AdminGate serverId={serverId} title={sectionLabel(section)}>
      {(target) => (
        <AdminPage target={target}>
          <SectionContent target={target} section={section} />
        </AdminPage>
      )}
    </AdminGate>
  );
}

export function AdminUserScreen({ serverId, userId }: { serverId: string; userId: string }) {
  return (
    <AdminGate serverId={serverId} title="User">
      {(target) => (
        <AdminPage
          target={target}
          onRefresh={() => refreshAnswers(target, ['users', 'libraries'])}
        >
          <UserEditor target={target} userId={userId} onDeleted={() => (router.canGoBack() ? router.back() : openAdminSection(serverId, 'users'))} />
        </AdminPage>
      )}
    </AdminGate>
  );
}

export function AdminLogScreen({ serverId, name }: { serverId: string; name: string }) {
  return (
    <AdminGate serverId={serverId} title={name}>
      {(target) => <LogPane>{<LogViewer target={target} name={name} />}</LogPane>}
    </AdminGate>
  );
}

function LogPane({ children }: { children: ReactNode }) {
  return <View style={{ flex: 1, padding: spacing.lg }}>{children}</View>;
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    panes: { flex: 1, flexDirection: 'row' },
    side: { width: SIDE_PANE, flexGrow: 0, borderRightWidth: sizes.hairline, borderRightColor: c.separator },
    sideContent: { padding: spacing.lg, paddingBottom: spacing.huge },
    server: { ...font('title3'), color: c.text, marginBottom: spacing.md },
    tabs: { gap: spacing.xxs },
    tab: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.md, minHeight: 44 },
    tabLabel: { ...font('body'), color: c.text, flex: 1 },
    sectionTitle: { ...font('title2'), color: c.text, paddingHorizontal: spacing.lg, paddingTop: spacing.lg },
  });
