// The page a scanned join link opens: it hands the link to the nearby service once and goes on
// to the start screen, where the together sheet shows the join; a link that is no good says so.
import { router, useLocalSearchParams } from 'expo-router';
import { useEffect, useRef } from 'react';
import { View } from 'react-native';

import { getSession } from '@/accounts/store';
import { useTheme } from '@/theme';
import { toast } from '@/ui';

import { nearby } from '@/together/nearby';
import { openTogetherSheet } from '@/together/state';
import { CODE_NOT_CORRECT, nearbyOn } from './view';

/** The join link the route's query parameters make. */
export function linkFromParams(params: Record<string, unknown>): string {
  const parts = Object.entries(params)
    .filter((entry): entry is [string, string] => typeof entry[1] === 'string')
    .map(([name, value]) => `${name}=${encodeURIComponent(value)}`);
  return `quillmar://join?${parts.join('&')}`;
}

export function JoinRoute() {
  const { c } = useTheme();
  const params = useLocalSearchParams();
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    const text = linkFromParams(params);
    // Back to the screen under the join page, or in its place when there is none: a replace
    // alone would stack a second start screen with a way back to the first.
    router.dismissTo(getSession() ? '/' : '/sign-in');
    if (nearbyOn() && nearby().joinWithCode(text)) openTogetherSheet('join');
    else toast(CODE_NOT_CORRECT);
  }, [params]);
  return <View style={{ flex: 1, backgroundColor: c.bg }} />;
}
