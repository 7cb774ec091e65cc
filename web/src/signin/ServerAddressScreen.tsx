// The first of the two sign-in screens: finds the Jellyfin server behind what the user typed.
// It also offers what works without a server: downloads, a nearby session and an invite.
import { useEffect, useRef, useState } from 'react';
import { Image, ScrollView, StyleSheet, Text, View } from 'react-native';
import { router, usePathname } from 'expo-router';

import { EXAMPLE_SERVER_URL } from '@/api/calls';
import { pageIsHttps, MIXED_CONTENT_TEXT } from '@/accounts/addresses';
import { useNoAccountStore, useOfflineEntries } from '@/offline/noAccount';
import { askIfReinstalled } from './reinstall';
import { sessionStore, useAccounts } from '@/accounts/store';
import { NearbyServers } from '@/discovery/NearbyServers';
import { useServerDiscovery } from '@/discovery/useServerDiscovery';
import { payloadFromText, setIncomingInvite } from '@/invites/incoming';
import { TextField } from '@/ui/kit';
import { keys, loadRuntimeConfig, storage } from '@/storage';
import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { FailureNotice } from './FailureNotice';
import { blockedAtOnce } from './messages';
import { useFindServerMutation } from './queries';
import { togetherScreens } from '@/playback/together';

export function isAddAccountPath(path: string): boolean {
  return path.startsWith('/add-account');
}

const canReadClipboard = () => typeof navigator !== 'undefined' && typeof navigator.clipboard?.readText === 'function';

export function ServerAddressScreen() {
  const s = useStyles(makeStyles);
  const addAccount = isAddAccountPath(usePathname());
  // Only what the screen opened with decides whether the deployment's default address applies.
  const [opened] = useState(() => (addAccount ? '' : storage.getString(keys.serverLastUrl) ?? ''));
  const [text, setText] = useState(opened);
  // An http address typed on an https page is refused before anything is asked.
  const [blocked, setBlocked] = useState(false);
  const find = useFindServerMutation();
  const typed = useRef(false);
  const mounted = useRef(true);
  const offline = useOfflineEntries();
  const together = togetherScreens();
  const discovery = useServerDiscovery();
  const savedIds = useAccounts().servers.map((server) => server.id);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (addAccount) return;
    useNoAccountStore.getState().setNoAccountOpen(true);
    if (opened !== '' || sessionStore().getState().accounts.servers.length > 0) return;
    loadRuntimeConfig().then((config) => {
      if (mounted.current && !typed.current && config.defaultServerUrl) setText(config.defaultServerUrl);
    });
  }, [addAccount, opened]);

  const onChangeText = (value: string) => {
    typed.current = true;
    setText(value);
  };

  function run(input: string) {
    if (find.isPending) return;
    if (blockedAtOnce(input, pageIsHttps())) {
      find.reset();
      setBlocked(true);
      return;
    }
    setBlocked(false);
    // The screen goes on only while it is still open: a closed one neither stores nor moves.
    find.mutate(input.trim(), {
      onSuccess: (found) => {
        storage.set(keys.serverLastUrl, found.url);
        const serverId = found.info.Id ?? '';
        const serverName = found.info.ServerName || 'Jellyfin';
        const replaces = askIfReinstalled({ id: serverId, name: serverName, url: found.url }) ?? '';
        router.push({
          pathname: addAccount ? '/add-account/login' : '/sign-in/login',
          params: { url: found.url, serverId, serverName, version: found.info.Version ?? '', replaces },
        });
      },
    });
  }

  async function pasteInvite() {
    try {
      const payload = payloadFromText(await navigator.clipboard.readText());
      if (payload !== null) setIncomingInvite(payload);
    } catch {
      // A refused clipboard leaves the accept screen to ask for the link.
    }
    router.push('/accept-invite');
  }

  const choose = (address: string) => {
    typed.current = true;
    setText(address);
    run(address);
  };

  const footnote = discovery.phase !== 'off'
    ? 'Quillmar is a client for Jellyfin. It searches the local network only while this page is open.'
    : 'Quillmar is a client for Jellyfin. It connects only to the server you enter.';

  return (
    <ScrollView style={s.page} contentContainerStyle={s.content} keyboardShouldPersistTaps="handled">
      <View style={s.column}>
        <Image source={require('@assets/images/logo.png')} style={s.logo} accessibilityIgnoresInvertColors accessible={false} />
        <Text role="heading" aria-level={1} style={s.title}>
          quillmar
        </Text>
        <Text style={s.subtitle}>{addAccount ? 'Enter the address of the server to add.' : 'Enter your server address.'}</Text>

        {discovery.phase === 'primer' && (
          <View style={s.group}>
            <NearbyServers discovery={discovery} savedIds={[]} onChoose={() => {}} />
          </View>
        )}

        <View style={s.form}>
          <TextField
            label="Server address"
            value={text}
            onChangeText={onChangeText}
            placeholder={EXAMPLE_SERVER_URL}
            autoCapitalize="none"
            autoCorrect={false}
            autoComplete="url"
            inputMode="url"
            keyboardType="url"
            returnKeyType="go"
            onSubmitEditing={() => text.trim() !== '' && run(text)}
          />
          <FailureNotice help={find.error?.help ?? null} error={blocked ? MIXED_CONTENT_TEXT : (find.error?.text ?? null)} style={s.error} />
          <Button title="Continue" onPress={() => run(text)} disabled={text.trim() === ''} loading={find.isPending} />
        </View>

        {discovery.phase !== 'off' && discovery.phase !== 'primer' && (
          <View style={s.group}>
            <NearbyServers discovery={discovery} savedIds={savedIds} onChoose={(server) => choose(server.address)} />
          </View>
        )}

        {!addAccount && (
          <View style={s.group}>
            <Text style={s.small}>Got an invite?</Text>
            {canReadClipboard() && <Button variant="tonal" title="Paste invite" onPress={() => void pasteInvite()} />}
            <Button variant="text" title="I have an invite link" onPress={() => router.push('/accept-invite')} />
          </View>
        )}

        <Text style={s.footnote}>{footnote}</Text>

        {!addAccount && (offline.downloads || offline.joinNearby) && (
          <View style={s.group}>
            <Text style={s.small}>No server here?</Text>
            {offline.downloads && <Button variant="tonal" title={`Downloads · ${offline.count}`} onPress={() => router.push('/offline')} />}
            {offline.joinNearby && <Button variant="tonal" title="Join a nearby session" onPress={() => together.open('join')} />}
          </View>
        )}
        {!addAccount && offline.joinNearby && <together.SheetHost where="join" />}
      </View>
    </ScrollView>
  );
}

export const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, backgroundColor: c.bg },
    content: { flexGrow: 1, justifyContent: 'center', padding: spacing.xxl, paddingTop: spacing.huge * 2 },
    column: { width: '100%', maxWidth: sizes.formMaxWidth, alignSelf: 'center', alignItems: 'stretch' },
    logo: { width: sizes.logoMark, height: sizes.logoMark, alignSelf: 'center', marginBottom: spacing.lg },
    title: { ...font('largeTitle'), color: c.text, textAlign: 'center' },
    subtitle: { ...font('body'), color: c.text2, textAlign: 'center', marginTop: spacing.xs },
    form: { marginTop: spacing.xxxl, gap: spacing.md },
    error: { ...font('subheadline'), color: c.danger },
    group: { marginTop: spacing.xxxl, gap: spacing.sm, alignItems: 'stretch' },
    small: { ...font('footnote'), color: c.text2, textAlign: 'center' },
    footnote: { ...font('footnote'), color: c.text3, textAlign: 'center', marginTop: spacing.xxl },
  });
