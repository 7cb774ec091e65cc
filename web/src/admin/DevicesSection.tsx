// The devices signed in to the server, newest activity first; removing one signs it out.
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { confirmDestructive } from '@/ui/confirm';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';

import { LoadingState } from '@/ui/LoadingState';

import type { AdminTarget } from './access';
import { AdminGroup } from './widgets';
import type { Device } from './client';
import { formatSince } from './format';
import { adminKey, useAdminAction, useDevices } from './queries';

export const deviceName = (device: Device) => device.CustomName || device.Name || 'Device';

const newestFirst = (a: Device, b: Device) => (Date.parse(b.DateLastActivity ?? '') || 0) - (Date.parse(a.DateLastActivity ?? '') || 0);

export function DevicesSection({ target }: { target: AdminTarget }) {
  const s = useStyles(makeStyles);
  const devices = useDevices(target);
  const { run, isBusy } = useAdminAction();
  if (devices.isPending) return <LoadingState rows={5} />;
  if (devices.data === undefined) return <ErrorState error={devices.error} onRetry={() => void devices.refetch()} />;
  if (devices.data.length === 0) return <EmptyState icon="iphone" title="No devices" message="No device is signed in to the server." />;
  const list = [...devices.data].sort(newestFirst);

  const remove = async (device: Device) => {
    const name = deviceName(device);
    const user = device.LastUserName ? ` (${device.LastUserName})` : '';
    if (!(await confirmDestructive(`Remove ${name}?`, `${name} is signed out${user}. To use the server again, it must sign in again.`, 'Remove'))) return;
    void run(`device:${device.Id}`, () => target.api.deleteDevice(device.Id ?? ''), {
      success: `${name} is removed and signed out`,
      invalidate: [adminKey(target, 'devices'), adminKey(target, 'sessions')],
    });
  };

  return (
    <AdminGroup title={`Devices · ${list.length}`} footer="Remove signs a device out. The device on which you use this app now cannot be removed here." style={{ marginTop: 0 }}>
      {list.map((device, i) => {
        const own = device.Id === target.ownDeviceId;
        const app = [device.AppName, device.AppVersion].filter(Boolean).join(' ');
        const since = formatSince(device.DateLastActivity);
        const meta = [app, device.LastUserName, since ? `active ${since}` : null].filter(Boolean).join(' · ');
        return (
          <View key={`${device.Id}-${i}`} style={s.row}>
            <View style={s.texts}>
              <Text style={s.name} numberOfLines={1}>
                {deviceName(device)}
                {own && <Text style={s.own}>{'  This device'}</Text>}
              </Text>
              {meta !== '' && (
                <Text style={s.meta} numberOfLines={2}>
                  {meta}
                </Text>
              )}
            </View>
            {!own && (
              <Button
                variant="smallTonal"
                title="Remove"
                accessibilityLabel={`Remove ${deviceName(device)}`}
                loading={isBusy(`device:${device.Id}`)}
                onPress={() => void remove(device)}
              />
            )}
          </View>
        );
      })}
    </AdminGroup>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.md, minHeight: 56 },
    texts: { flex: 1, gap: spacing.xxs },
    name: { ...font('body'), color: c.text },
    own: { ...font('footnote'), color: c.accent },
    meta: { ...font('footnote'), color: c.text2 },
  });
