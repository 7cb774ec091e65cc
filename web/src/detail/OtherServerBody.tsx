// A download made while signed in to another saved server: it plays from this device and can be
// deleted here; everything else needs that server.
import { router } from 'expo-router';
import { ScrollView, Text, View } from 'react-native';

import { switchAccount } from '@/accounts/flows';
import { useAccounts } from '@/accounts/store';
import type { Item } from '@/api/calls';
import { downloadedChildren, downloads, findDownload } from '@/downloads';
import { useCompletedRecords, useDownloadsStore } from '@/media/records';
import { TrackRow } from '@/items/ListRows';
import { shapeFor } from '@/items/labels';
import { isAudioItem } from '@/player/player';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { confirmDestructive } from '@/ui/confirm';
import { ItemImage } from '@/ui/ItemImage';

import { WIDE_RATIO } from './layout';
import { playList } from './parts';

const GROUP_TYPES = new Set(['Series', 'Season', 'MusicAlbum', 'Playlist', 'BoxSet', 'Folder']);
const SQUARE_TYPES = new Set(['MusicAlbum', 'Playlist', 'Audio']);
const ART_WIDTH = { square: 240, wide: 320, poster: 200 } as const;

export function otherServerArt(item: Item): { kind: keyof typeof ART_WIDTH; aspect: number } {
  if (SQUARE_TYPES.has(item.Type ?? '')) return { kind: 'square', aspect: 1 };
  if (shapeFor(item) === 'thumb' || (item.PrimaryImageAspectRatio ?? 0) > WIDE_RATIO) return { kind: 'wide', aspect: 16 / 9 };
  return { kind: 'poster', aspect: 2 / 3 };
}

export function OtherServerBody({ item, serverId }: { item: Item; serverId: string }) {
  const { c } = useTheme();
  const { width, gutter } = useLayout();
  const accounts = useAccounts();
  const server = accounts.servers.find((s) => s.id === serverId);
  const serverName = server?.name || 'the other server';
  const group = GROUP_TYPES.has(item.Type ?? '');
  // Read again whenever the finished downloads or the collections change; progress changes neither.
  useCompletedRecords();
  useDownloadsStore((s) => s.collections);
  const children = group && item.Id ? (downloadedChildren(item.Id) ?? []) : [];
  const audioGroup = group && (item.Type === 'MusicAlbum' || item.Type === 'Playlist' || children.some(isAudioItem));
  const art = otherServerArt(item);
  const artWidth = Math.min(ART_WIDTH[art.kind], width - 2 * gutter);
  const meta = [item.Type === 'Episode' ? item.SeriesName : null, item.ProductionYear ? String(item.ProductionYear) : null, item.AlbumArtist].filter(Boolean).join(' · ');

  const play = (index = 0) => {
    if (!group) return playList([item]);
    playList(children, index, item);
  };
  const remove = async () => {
    if (!item.Id) return;
    const ok = await confirmDestructive(`Delete ${item.Name || 'this download'}?`, 'The download is removed from this device. Nothing changes on the server.', 'Delete');
    if (!ok) return;
    if (findDownload(item.Id)) downloads.remove(item.Id);
    else downloads.removeGroup(item.Id);
    if (router.canGoBack()) router.back();
  };
  const firstUser = server?.users[0];

  return (
    <ScrollView testID="detail-screen" contentContainerStyle={{ paddingHorizontal: gutter, paddingTop: spacing.huge * 1.5, paddingBottom: spacing.huge, gap: spacing.lg }}>
      <View style={{ alignItems: 'center' }}>
        <ItemImage item={item} variant={art.kind === 'square' ? 'square' : art.kind === 'wide' ? 'landscape' : 'poster'} width={artWidth} aspectRatio={art.aspect} server={null} rounded={radius.md} />
      </View>
      <Text role="heading" aria-level={1} style={[font('title1'), { color: c.text }]}>
        {item.Name}
      </Text>
      {meta !== '' && <Text style={[font('subheadline'), { color: c.text2 }]}>{meta}</Text>}
      <Text style={[font('footnote'), { color: c.text2 }]}>{`Downloaded from ${serverName}. It plays from this device. Other actions need ${serverName}.`}</Text>
      <Button title="Play" icon="play.fill" onPress={() => play()} disabled={group && children.length === 0} />
      {firstUser && server && <Button title={`Switch to ${serverName}`} icon="server.rack" variant="tonal" onPress={() => void switchAccount({ serverId: server.id, userId: firstUser.userId })} />}
      <Button title="Delete download" icon="trash" variant="tonal" onPress={() => void remove()} />
      {!!item.Overview && <Text style={[font('body'), { color: c.text2 }]}>{item.Overview}</Text>}
      {children.map((child, index) => (
        <TrackRow key={child.Id ?? index} item={child} index={index} showArt={!audioGroup} onPress={() => play(index)} last={index === children.length - 1} inset={0} />
      ))}
    </ScrollView>
  );
}
