// One view draws every item's artwork: the chosen remote image (or its downloaded copy), the
// first trickplay frame, or generated art when there is no image or it fails to load.
import { Image } from 'expo-image';
import { useState, type ReactNode } from 'react';
import { PixelRatio, StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native';

import type { Item } from '@/api/calls';
import { imageSource, type ImageServer } from '@/api/media';
import { serviceSlot } from '@/services/registry';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { mediaColors, motion, radius as radii, type } from '@/theme/tokens';

import { placeholderOf } from './blurhash';
import { Icon } from './Icon';
import { useSignedImage } from './signedImage';
import { generatedArtFor, initials, resolveImage, type GeneratedArt, type ImageVariant } from './itemImage';

/** A downloaded copy of an item's image for a variant; a page without downloads has none. */
export type LocalImage = (item: Item, variant: ImageVariant) => string | null;
export const localImages = serviceSlot<LocalImage>('local artwork', () => () => null);

export interface ItemImageProps {
  item: Item;
  variant: ImageVariant;
  width: number;
  aspectRatio: number;
  server: ImageServer | null;
  rounded?: number;
  hideArtTitle?: boolean;
  style?: StyleProp<ViewStyle>;
  circle?: boolean;
  hairline?: boolean;
  /** Drawn over the picture, inside its box (a caller's badges and bars). */
  children?: ReactNode;
}

const MIN_TITLE_SIDE = 56;
const LARGE_TITLE_WIDTH = 112;

function Art({ art, width, height, circle, backdrop, hideTitle, name }: { art: GeneratedArt; width: number; height: number; circle: boolean; backdrop: boolean; hideTitle: boolean; name: string }) {
  const fill = [StyleSheet.absoluteFill, { backgroundColor: art.art.from }, { backgroundImage: art.art.css } as object];
  if (circle) {
    const size = Math.min(1.6 * type.title2.fontSize, Math.max(13, 0.3 * width));
    return (
      <View style={[fill, styles.center]} testID="generated-art">
        <Text style={{ color: '#FFFFFF', fontSize: size, fontWeight: '600' }}>{initials(name)}</Text>
      </View>
    );
  }
  const wide = width / height > 1.2;
  const iconSize = Math.round(width * (wide ? 0.18 : 0.34));
  const showTitle = !hideTitle && Math.min(width, height) >= MIN_TITLE_SIDE;
  return (
    <View style={fill} testID="generated-art">
      {!backdrop && (
        <View style={{ position: 'absolute', left: (width - iconSize) / 2, top: height * 0.38 - iconSize / 2 }}>
          <Icon name={art.icon} size={iconSize} color="rgba(255,255,255,0.55)" />
        </View>
      )}
      {showTitle && (
        <Text
          numberOfLines={wide ? 2 : 3}
          style={[font(width >= LARGE_TITLE_WIDTH ? 'subheadline' : 'caption1'), styles.artTitle]}
        >
          {art.title}
        </Text>
      )}
    </View>
  );
}

export function ItemImage({ item, variant, width, aspectRatio, server, rounded = radii.md, hideArtTitle = false, style, circle = false, hairline = true, children }: ItemImageProps) {
  const { c, scheme } = useTheme();
  const height = width / aspectRatio;
  const ratio = PixelRatio.get();
  const resolved = resolveImage(item, variant, { width: width * ratio, height: height * ratio }, server);
  const local = localImages.get()(item, variant);
  const sheet = useSignedImage(local === null && resolved.kind === 'trickplay' ? resolved.frame.uri : null, server);
  const uri = local ?? (resolved.kind === 'remote' ? resolved.uri : resolved.kind === 'trickplay' ? (sheet ?? null) : null);
  const [failed, setFailed] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<string | null>(null);

  const box: StyleProp<ViewStyle> = [
    { width, height, borderRadius: circle ? width / 2 : rounded, overflow: 'hidden', backgroundColor: c.surface },
    hairline && { borderWidth: StyleSheet.hairlineWidth, borderColor: scheme === 'dark' ? mediaColors.tileHairlineDark : mediaColors.tileHairlineLight },
    style,
  ];
  const name = item.Name ?? '';

  // A sheet on its way shows the empty tile, not the art that stands for no picture at all.
  if (resolved.kind === 'trickplay' && local === null && sheet === undefined) return <View style={box}>{children}</View>;
  if (uri === null || failed === uri) {
    const art = resolved.kind === 'generated' ? resolved : generatedArtFor(item);
    return (
      <View style={box}>
        <Art art={art} width={width} height={height} circle={circle} backdrop={variant === 'backdrop'} hideTitle={hideArtTitle} name={name} />
        {children}
      </View>
    );
  }

  // The hash's colours behind the picture until it has loaded: a picture with clear parts shows
  // what it has, not the hash through them.
  const blurhash = resolved.kind === 'remote' && loaded !== uri ? resolved.blurHash : undefined;
  const placeholder = blurhash ? placeholderOf(blurhash) : null;
  const source = server && local === null ? imageSource(uri, server) : { uri };
  const crop = local === null && resolved.kind === 'trickplay' ? resolved.frame : null;
  return (
    <View style={[box, placeholder && ({ backgroundColor: placeholder.color, backgroundImage: placeholder.image } as object)]}>
      <Image
        source={source}
        transition={motion.duration.fast}
        cachePolicy="memory-disk"
        // By picture, not by item: the songs of an album share one, which must not fade in again.
        recyclingKey={uri}
        contentFit="cover"
        contentPosition={crop ? 'left top' : 'center'}
        onError={() => setFailed(uri)}
        onLoad={placeholder ? () => setLoaded(uri) : undefined}
        style={crop ? { width: width * crop.columns, height: height * crop.rows } : StyleSheet.absoluteFill}
      />
      {children}
    </View>
  );
}

const styles = StyleSheet.create({
  center: { alignItems: 'center', justifyContent: 'center' },
  artTitle: { position: 'absolute', left: 8, right: 8, bottom: 8, color: '#FFFFFF', fontWeight: '600' },
});
