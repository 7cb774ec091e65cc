// The second sign-in screen: a user name and password, or Quick Connect, against the server
// the address screen found. The password is never stored.
import { useEffect, useRef, useState } from 'react';
import { ScrollView, StyleSheet, Text, TextInput, View } from 'react-native';
import { router, useLocalSearchParams, usePathname } from 'expo-router';
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import { authenticateByName, isQuickConnectEnabled } from '../api/calls';
import { describeError, getApi } from '../api/client';
import { completeSignIn, HOME_ROUTE } from '../accounts/flows';
import { finishReinstall } from '../accounts/reinstall';
import { lanHelpAfterFailure, withLanRetry, type LanHelpKind } from '../discovery/lanHelp';
import { TextField } from '../settings/kit';
import { font } from '../theme/scale';
import { useStyles, type Theme } from '../theme/theme';
import { spacing } from '../theme/tokens';
import { Button } from '../ui/Button';
import { FailureNotice } from './FailureNotice';
import { quickConnectStoppedText, signInFailureText, spokenCode } from './messages';
import { runQuickConnect, type QuickConnectRun } from './quickConnect';
import { isAddAccountPath, makeStyles as makePageStyles } from './ServerAddressScreen';

type Params = { url?: string; serverId?: string; serverName?: string; version?: string; replaces?: string };

const one = (value: string | string[] | undefined) => (Array.isArray(value) ? value[0] : value) ?? '';

export function LoginScreen() {
  const page = useStyles(makePageStyles);
  const s = useStyles(makeStyles);
  const addAccount = isAddAccountPath(usePathname());
  const params = useLocalSearchParams<Params>();
  const url = one(params.url);
  const serverId = one(params.serverId);
  const serverName = one(params.serverName) || 'Jellyfin';
  const version = one(params.version);
  const replaces = one(params.replaces);

  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [help, setHelp] = useState<LanHelpKind | null>(null);
  const [quickConnect, setQuickConnect] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const passwordField = useRef<TextInput>(null);
  const run = useRef<QuickConnectRun | null>(null);
  const mounted = useRef(true);

  // The screen's own client carries no token, so a refused password signs nobody out.
  const client = () => getApi(url);

  useEffect(() => {
    mounted.current = true;
    isQuickConnectEnabled(client()).then((on) => mounted.current && setQuickConnect(on));
    return () => {
      mounted.current = false;
      run.current?.cancel();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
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

  async function signIn() {
    if (busy || userName.trim() === '') return;
    setBusy(true);
    setError(null);
    setHelp(null);
    try {
      const result = await withLanRetry(url, () => authenticateByName(client(), userName.trim(), password));
      await finish(result);
    } catch (failure) {
      const kind = await lanHelpAfterFailure(url, failure);
      if (!mounted.current) return;
      if (kind !== null) setHelp(kind);
      else setError(signInFailureText(failure));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  function startQuickConnect() {
    setError(null);
    setHelp(null);
    run.current?.cancel();
    run.current = runQuickConnect(client(), {
      onCode: (value) => mounted.current && setCode(value),
      onAuthenticated: (result) => {
        void finish(result).catch((failure) => {
          if (!mounted.current) return;
          setCode(null);
          setError(quickConnectStoppedText(failure));
        });
      },
      onFailure: (failure, phase) => {
        if (!mounted.current) return;
        setCode(null);
        setError(phase === 'start' ? describeError(failure).title : quickConnectStoppedText(failure));
      },
    });
  }

  function cancelQuickConnect() {
    run.current?.cancel();
    run.current = null;
    setCode(null);
  }

  const heading = version === '' ? serverName : `${serverName} · Jellyfin ${version}`;

  return (
    <ScrollView style={page.page} contentContainerStyle={page.content} keyboardShouldPersistTaps="handled">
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
              onSubmitEditing={() => void signIn()}
            />
            <FailureNotice help={help} error={error} style={page.error} />
            <Button title="Sign in" onPress={() => void signIn()} disabled={userName.trim() === ''} loading={busy} />
            {quickConnect && <Button variant="tonal" title="Use Quick Connect" onPress={startQuickConnect} />}
          </View>
        )}
      </View>
    </ScrollView>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    explain: { ...font('body'), color: c.text2, textAlign: 'center' },
    code: { ...font('largeTitle', { tabular: true }), color: c.text, textAlign: 'center', letterSpacing: 4, marginVertical: spacing.md },
  });
