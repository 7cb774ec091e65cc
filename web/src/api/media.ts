// Addresses of images and other media. Jellyfin serves an item's or a user's image to anyone
// who knows its address, so those addresses carry no token: the web view keeps what it loads in
// its disk cache, keyed by the address, and a token there would outlive the session. A trickplay
// sheet needs the session: its address carries no token either, and it is fetched with the
// token in a header (`fetchSignedImage`).

export interface ImageServer {
  baseUrl: string;
  token: string | null;
  serverId: string | null;
}

const MAX_IMAGE = 3840;
const STEP = 40;

/** Sizes are rounded up to steps of 40 so that nearby sizes share one cached image. */
export function bucketSize(n: number | null | undefined): number {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return STEP;
  return Math.min(MAX_IMAGE, Math.ceil(n / STEP) * STEP);
}

export function withApiKey(url: string, token: string | null | undefined): string {
  if (!token) return url;
  return `${url}${url.includes('?') ? '&' : '?'}ApiKey=${encodeURIComponent(token)}`;
}

const trim = (url: string) => url.replace(/\/+$/, '');

export interface ImageRequest {
  itemId: string;
  type: string;
  index?: number | null;
  tag: string;
  width?: number | null;
  height?: number | null;
  quality?: number | null;
}

export function buildImageUrl(server: ImageServer, image: ImageRequest): string {
  let url = `${trim(server.baseUrl)}/Items/${encodeURIComponent(image.itemId)}/Images/${image.type}`;
  if ((image.type === 'Backdrop' || image.type === 'Chapter') && typeof image.index === 'number') url += `/${image.index}`;
  url += `?tag=${encodeURIComponent(image.tag)}&fillWidth=${bucketSize(image.width)}`;
  if (image.height !== undefined && image.height !== null) url += `&fillHeight=${bucketSize(image.height)}`;
  url += `&quality=${image.quality ?? 90}`;
  return url;
}

export function buildUserImageUrl(server: ImageServer, userId: string, tag: string, size: number): string {
  const b = bucketSize(size);
  return `${trim(server.baseUrl)}/Users/${encodeURIComponent(userId)}/Images/Primary?tag=${encodeURIComponent(tag)}&fillWidth=${b}&fillHeight=${b}&quality=90`;
}

/** A trickplay sheet's address, without the token it needs: it is fetched with `fetchSignedImage`. */
export function buildTrickplayUrl(server: ImageServer, t: { itemId: string; width: number; sheet: number; mediaSourceId: string }): string {
  return `${trim(server.baseUrl)}/Videos/${encodeURIComponent(t.itemId)}/Trickplay/${t.width}/${t.sheet}.jpg?mediaSourceId=${encodeURIComponent(t.mediaSourceId)}`;
}

/**
 * The key an image is cached under: the server and the address without its token, so a new
 * token (or another address of the same server) finds the images already fetched.
 */
export function imageCacheKey(url: string, server: ImageServer): string | null {
  const base = trim(server.baseUrl);
  if (!url.startsWith(`${base}/`)) return null;
  const rest = url
    .slice(base.length)
    .replace(/([?&])ApiKey=[^&#]*(&?)/g, (_, lead: string, follow: string) => (follow ? lead : ''))
    .replace(/[?&]$/, '');
  return `${server.serverId ?? 'jellyfin'}:${rest}`;
}

export function imageSource(url: string, server: ImageServer): { uri: string; cacheKey?: string } {
  const cacheKey = imageCacheKey(url, server);
  return cacheKey === null ? { uri: url } : { uri: url, cacheKey };
}
