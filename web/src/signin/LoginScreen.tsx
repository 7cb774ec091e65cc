// The second sign-in screen: a user name and password, or Quick Connect, against the server
// the address screen found. The password is never stored.
import { useEffect, useRef, useState } from 'react';
import { ScrollView, StyleSheet, Text, TextInput, View } from 'react-native';
import { router, Stack, useLocalSearchParams, useNavigation, usePathname } from 'expo-router';
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import { describeError } from '@/api/client';
import { normalizeServerUrl } from '@/api/serverUrl';
import { completeSignIn } from '@/accounts/flows';
import { HOME_ROUTE } from '@/navigation/routes';
import { TextField } from '@/ui/kit';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';
import { Touchable } from '@/ui/Touchable';

import { finishReinstall } from './reinstall';
import { FailureNotice } from './FailureNotice';
import { quickConnectStoppedText, spokenCode } from './messages';
import { tokenless, usePasswordSignInMutation, useQuickConnectEnabledQuery } from './queries';
import { runQuickConnect, type QuickConnectRun } from './quickConnect';
import { isAddAccountPath, makeStyles as makePageStyles } from './ServerAddressScreen';

type Params = { url?: string; serverId?: string; serverName?: string; version?: string; replaces?: string };

const one = (value: string | string[] | undefined) => (Array.isArray(value) ? value[0] : value) ?? '';

/**
 * The route's address, when it is one the address screen could have found: an http(s) address
 * in the client's normal form. Anything else (none, a path of the page's own origin) would send
 * the typed credentials somewhere the user never chose.
 */
export function signInAddress(value: string | string[] | undefined): string | null {
  const url = one(value);
  return url !== '' && normalizeServerUrl(url) === url ? url : null;
}

export function LoginScreen() {
  const addAccount = isAddAccountPath(usePathname());
  const params = useLocalSearchParams<Params>();
  const url = signInAddress(params.url);
  useEffect(() => {
    // Back to the address screen beneath, which the stack's anchor keeps there.
    if (url === null) router.dismissTo(addAccount ? '/add-account' : '/sign-in');
  }, [url, addAccount]);
  if (url === null) return null;
  return <LoginForm key={url} url={url} params={params} addAccount={addAccount} />;
}

/**
 * The header's back control where the page opened on the sign-in screen (a reload, a link) and
 * nothing lies beneath it to go back to.
 */
function BackToAddress({ addAccount }: { addAccount: boolean }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <Touchable
      kind="icon"
      radius={sizes.iconButton / 2}
      onPress={() => router.replace(addAccount ? '/add-account' : '/sign-in')}
      accessibilityRole="button"
      accessibilityLabel="Go back"
      style={s.back}
    >
      <Icon name="chevron.left" size={22} color={c.accent} weight="semibold" />
    </Touchable>
  );
}

function LoginForm({ url, params, addAccount }: { url: string; params: Params; addAccount: boolean }) {
  const page = useStyles(makePageStyles);
  const s = useStyles(makeStyles);
  // Natively the stack's anchor puts the address screen beneath; the web build loads the
  // stack's settings with its route, too late for a page opened here.
  const navigation = useNavigation();
  const [alone] = useState(() => !navigation.canGoBack());
  const serverId = one(params.serverId);
  const serverName = one(params.serverName) || 'Jellyfin';
  const version = one(params.version);
  const replaces = one(params.replaces);

  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  // Quick Connect reports through callbacks while its code is shown; its failure text takes the
  // place of the password sign-in's until either starts again.
  const [code, setCode] = useState<string | null>(null);
  const [quickConnectError, setQuickConnectError] = useState<string | null>(null);
  const passwordField = useRef<TextInput>(null);
  const run = useRef<QuickConnectRun | null>(null);
  const mounted = useRef(true);
  const quickConnect = useQuickConnectEnabledQuery(url).data === true;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      run.current?.cancel();
    };
  }, [url]);

  async function finish(result: AuthenticationResult) {
    completeSignIn({ url, serverId, serverName, version: version === '' ? null : version }, result);
    if (replaces !== '' && result.AccessToken && result.User?.Id) {
      await finishReinstall(replaces, { url, token: result.AccessToken, serverId: result.ServerId || serverId, userId: result.User.Id });
    }
    // A first sign-in needs no move: the root layout swaps the sign-in routes for the tabs.
    if (addAccount) {
      if (router.canDismiss()) router.dismissTo(HOME_ROUTE);
      else router.replace(HOME_ROUTE);
    }
  }

  const passwordSignIn = usePasswordSignInMutation(url, finish);

  function signIn() {
    if (passwordSignIn.isPending || userName.trim() === '') return;
    setQuickConnectError(null);
    // A failure that lands later than a Quick Connect failure is the one to show.
    passwordSignIn.mutate({ userName: userName.trim(), password }, { onError: () => setQuickConnectError(null) });
  }

  function startQuickConnect() {
    if (!passwordSignIn.isPending) passwordSignIn.reset();
    setQuickConnectError(null);
    run.current?.cancel();
    run.current = runQuickConnect(tokenless(url), {
      onCode: (value) => mounted.current && setCode(value),
      onAuthenticated: (result) => {
        void finish(result).catch((failure) => {
          if (!mounted.current) return;
          setCode(null);
          setQuickConnectError(quickConnectStoppedText(failure));
        });
      },
      onFailure: (failure, phase) => {
        if (!mounted.current) return;
        setCode(null);
        setQuickConnectError(phase === 'start' ? describeError(failure).title : quickConnectStoppedText(failure));
      },
    });
  }

  const failure = passwordSignIn.error;
  const help = quickConnectError === null ? (failure?.help ?? null) : null;
  const error = quickConnectError ?? failure?.text ?? null;

  function cancelQuickConnect() {
    run.current?.cancel();
    run.current = null;
    setCode(null);
  }

  const heading = version === '' ? serverName : `${serverName} · Jellyfin ${version}`;

  return (
    <ScrollView style={page.page} contentContainerStyle={page.content} keyboardShouldPersistTaps="handled">
      {alone && <Stack.Screen options={{ headerLeft: () => <BackToAddress addAccount={addAccount} /> }} />}
      <View style={page.column}>
        <Text role="heading" aria-level={1} style={page.title}>
          Sign in
        </Text>
        <Text style={page.subtitle} numberOfLines={2}>
          {heading}
        </Text>

        {code !== null ? (
          <View style={page.form}>
            <Text style={s.explain}>Enter this code in Jellyfin under Settings, Quick Connect:</Text>
            <Text selectable style={s.code} accessibilityLabel={spokenCode(code)} testID="quick-connect-code">
              {code}
            </Text>
            <Text style={s.explain}>Waiting for approval. This page signs in by itself.</Text>
            <Button variant="tonal" title="Cancel" onPress={cancelQuickConnect} />
          </View>
        ) : (
          <View style={page.form}>
            <TextField
              label="Username"
              value={userName}
              onChangeText={setUserName}
              autoCapitalize="none"
              autoCorrect={false}
              autoComplete="username"
              returnKeyType="next"
              onSubmitEditing={() => passwordField.current?.focus()}
            />
            <TextField
              ref={passwordField}
              label="Password"
              value={password}
              onChangeText={setPassword}
              secureTextEntry
              autoCapitalize="none"
              autoCorrect={false}
              autoComplete="current-password"
              returnKeyType="go"
              onSubmitEditing={signIn}
            />
            <FailureNotice help={help} error={error} style={page.error} />
            <Button title="Sign in" onPress={signIn} disabled={userName.trim() === ''} loading={passwordSignIn.isPending} />
            {quickConnect && <Button variant="tonal" title="Use Quick Connect" onPress={startQuickConnect} />}
          </View>
        )}
      </View>
    </ScrollView>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    back: { width: sizes.iconButton, height: sizes.iconButton, alignItems: 'center', justifyContent: 'center' },
    explain: { ...font('body'), color: c.text2, textAlign: 'center' },
    code: { ...font('largeTitle', { tabular: true }), color: c.text, textAlign: 'center', letterSpacing: 4, marginVertical: spacing.md },
  });
