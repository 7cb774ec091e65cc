import { NativeTabs } from 'expo-router/unstable-native-tabs';

// Dark-scheme values until the theme provider takes over the tab colours.
const colors = {
  text2: '#A8A8B3',
  accent: '#FF7A59',
  accentSoft: 'rgba(255,122,89,0.16)',
  glass: 'rgba(28,28,33,0.86)',
};

// The other tab stacks join this list as their screens arrive.
export default function TabsLayout() {
  return (
    <NativeTabs
      backgroundColor={colors.glass}
      indicatorColor={colors.accentSoft}
      labelStyle={{
        default: { fontSize: 13, fontWeight: '600', color: colors.text2 },
        selected: { color: colors.accent },
      }}
    >
      <NativeTabs.Trigger name="(home)" disableAutomaticContentInsets>
        <NativeTabs.Trigger.Label>Home</NativeTabs.Trigger.Label>
      </NativeTabs.Trigger>
    </NativeTabs>
  );
}
