import { NativeTabs } from 'expo-router/unstable-native-tabs';
import { View, StyleSheet } from 'react-native';

import { ItemMenuHost } from '@/detail/ItemMenuHost';
import { downloadsBadge, useDownloadsStore } from '@/media/records';
import { features } from '@/desktop/features';
import { GlobalPlayerKeys } from '@/player/MiniPlayer';
import { usePopChosenTab } from '@/navigation/chosenTab';
import { MiniPlayerSlot } from '@/player/MiniPlayerSlot';
import { fontFamily, useTheme } from '@/theme';

export default function TabsLayout() {
  const { c } = useTheme();
  // The badge's text, not the records: the tab bar stays as it is while the transfers report progress.
  const badge = useDownloadsStore((s) => downloadsBadge(s.records));
  usePopChosenTab();
  return (
    <ItemMenuHost>
      <View style={styles.fill}>
        <NativeTabs
          backgroundColor={c.glassFallback}
          indicatorColor={c.accentSoft}
          badgeBackgroundColor={c.accent}
          badgeTextColor={c.onAccent}
          labelStyle={{
            default: { fontFamily: fontFamily.web, fontSize: 13, fontWeight: '600', color: c.text2 },
            selected: { color: c.accent },
          }}
        >
          <NativeTabs.Trigger name="(home)" disableAutomaticContentInsets>
            <NativeTabs.Trigger.Label>Home</NativeTabs.Trigger.Label>
          </NativeTabs.Trigger>
          <NativeTabs.Trigger name="(library)" disableAutomaticContentInsets>
            <NativeTabs.Trigger.Label>Library</NativeTabs.Trigger.Label>
          </NativeTabs.Trigger>
          <NativeTabs.Trigger name="(music)" disableAutomaticContentInsets>
            <NativeTabs.Trigger.Label>Music</NativeTabs.Trigger.Label>
          </NativeTabs.Trigger>
          <NativeTabs.Trigger name="(saved)" disableAutomaticContentInsets hidden={!features.downloads}>
            <NativeTabs.Trigger.Label>Downloads</NativeTabs.Trigger.Label>
            {badge !== null && <NativeTabs.Trigger.Badge>{badge}</NativeTabs.Trigger.Badge>}
          </NativeTabs.Trigger>
          <NativeTabs.Trigger name="(search)" disableAutomaticContentInsets>
            <NativeTabs.Trigger.Label>Search</NativeTabs.Trigger.Label>
          </NativeTabs.Trigger>
        </NativeTabs>
        <MiniPlayerSlot />
        <GlobalPlayerKeys />
      </View>
    </ItemMenuHost>
  );
}

const styles = StyleSheet.create({ fill: { flex: 1 } });
