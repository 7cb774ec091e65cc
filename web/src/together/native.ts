// The native links the together code talks through. In this build the nearby module is the
// desktop program's; the mobile module does not exist, so its handle is always null.
export { desktopLink as linkNative, desktopLinkReady, type DesktopLink as NativeLink } from '@/desktop/nearby';

export const nearbyNative = null;
