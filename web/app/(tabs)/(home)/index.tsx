import Server from 'lucide-react-native/icons/server';
import { Image, StyleSheet, Text, View } from 'react-native';

const colors = {
  bg: '#0B0B0E',
  surface: '#16161A',
  text: '#F5F5F7',
  text2: '#A8A8B3',
  accent: '#FF7A59',
  separator: 'rgba(255,255,255,0.09)',
};

export default function WelcomeScreen() {
  return (
    <View style={styles.page}>
      <View style={styles.content}>
        <Image
          source={require('../../../assets/images/logo.png')}
          style={styles.logo}
          accessibilityIgnoresInvertColors
          accessible={false}
        />
        <Text role="heading" aria-level={1} style={styles.title}>
          Quillmar
        </Text>
        <Text style={styles.subtitle}>A client for Jellyfin servers.</Text>
        <View style={styles.hint}>
          <Server size={16} color={colors.accent} aria-hidden />
          <Text style={styles.hintText}>Movies, shows and music from your own media server.</Text>
        </View>
      </View>
    </View>
  );
}

const styles = StyleSheet.create({
  page: {
    flex: 1,
    alignItems: 'center',
    justifyContent: 'center',
    backgroundColor: colors.bg,
    padding: 24,
  },
  content: {
    alignItems: 'center',
    maxWidth: 440,
  },
  logo: {
    width: 72,
    height: 72,
    marginBottom: 24,
  },
  title: {
    color: colors.text,
    fontSize: 34,
    fontWeight: '700',
    letterSpacing: 0.4,
  },
  subtitle: {
    color: colors.text2,
    fontSize: 17,
    marginTop: 8,
    textAlign: 'center',
  },
  hint: {
    flexDirection: 'row',
    alignItems: 'center',
    gap: 8,
    marginTop: 32,
    paddingHorizontal: 16,
    paddingVertical: 10,
    borderRadius: 999,
    borderWidth: StyleSheet.hairlineWidth,
    borderColor: colors.separator,
    backgroundColor: colors.surface,
  },
  hintText: {
    color: colors.text2,
    fontSize: 13,
  },
});
