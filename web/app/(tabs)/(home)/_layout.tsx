import { Stack } from 'expo-router';

// A deep link into the Home tab (say /settings) still gets the home screen beneath it.
export const unstable_settings = { anchor: 'index' };

export default function HomeStackLayout() {
  return <Stack screenOptions={{ headerShown: false, contentStyle: { backgroundColor: '#0B0B0E' } }} />;
}
