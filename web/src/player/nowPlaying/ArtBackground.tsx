// The blurred, dimmed artwork behind the audio player.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { Image, StyleSheet, View } from 'react-native';

import { useImageServer } from '@/accounts/useApi';
import { generatedArtFor, resolveImage } from '@/ui/itemImage';

export function ArtBackground({ item }: { item: BaseItemDto }) {
  const server = useImageServer();
  const image = resolveImage(item, 'square', { width: 200, height: 200 }, server);
  const art = image.kind === 'generated' ? image : generatedArtFor(item);
  return (
    <View pointerEvents="none" style={[StyleSheet.absoluteFill, { overflow: 'hidden', backgroundColor: '#000000' }]}>
      {image.kind === 'remote' ? (
        <Image
          testID="art-background"
          source={{ uri: image.uri }}
          style={[StyleSheet.absoluteFill, { transform: [{ scale: 1.3 }], filter: 'blur(60px)' } as object]}
        />
      ) : (
        <View style={[StyleSheet.absoluteFill, { backgroundColor: art.art.from, backgroundImage: art.art.css } as object]} />
      )}
      <View style={[StyleSheet.absoluteFill, { backgroundColor: 'rgba(0,0,0,0.45)' }]} />
    </View>
  );
}
