// One installed extension: on or off, what it may do, its settings, its pages, the update check
// and its removal.
import { router } from 'expo-router';
import { useEffect, useState } from 'react';

import { useSession } from '@/accounts/store';
import { confirmDestructive } from '@/ui/confirm';
import { EmptyState } from '@/ui/EmptyState';
import { ActionRow, Group, InfoRow, OptionSheet, SettingsPage, SettingsRow, Switch } from '@/ui/kit';

import { openPanel } from './ExtensionsScreen';
import { checkForUpdate, prefill } from './install';
import { describePermission, safeHost, type Setting } from './manifest';
import { askText } from './prompts';
import { iconOf } from './registrations';
import { SECRET_MARKER, currentAccount, effectiveValues, removeExtension, setEnabled, setGrant, setValue, useExtension, useExtensions, type InstalledExtension } from './store';

export const SETTINGS_FOOTER = 'The app fills these in. Change one only if the extension asks you to.';

const ignore = () => {};

function SettingRow({ record, setting, onChoose }: { record: InstalledExtension; setting: Setting; onChoose(setting: Setting): void }) {
  const id = record.manifest.id;
  const state = useExtensions();
  const values = effectiveValues(record.manifest, state, currentAccount());
  const value = values[setting.key];
  if (setting.type === 'toggle') {
    return (
      <SettingsRow
        label={setting.label}
        trailing={<Switch value={value === true} onValueChange={(on) => setValue(id, setting.key, on)} label={setting.label} />}
      />
    );
  }
  if (setting.type === 'choice') {
    const options = [...(setting.options ?? []), ...(state.options[id]?.[setting.key] ?? [])];
    const chosen = options.find((o) => o.value === value);
    return <SettingsRow label={setting.label} value={chosen?.label ?? (value === '' ? 'Not set' : String(value))} onPress={() => onChoose(setting)} />;
  }
  const secret = setting.secret === true;
  const shown = secret ? (state.values[id]?.[setting.key] === SECRET_MARKER ? '••••••' : 'Not set') : value === '' ? 'Not set' : String(value);
  const edit = async () => {
    // A blank answer clears the setting, which then falls back to what the app fills in.
    const answer = await askText({
      title: setting.label,
      message: setting.description,
      placeholder: setting.placeholder,
      initial: secret ? '' : String(value ?? ''),
      emptyAllowed: true,
    });
    if (answer !== undefined) setValue(id, setting.key, answer === '' ? undefined : answer);
  };
  return <SettingsRow label={setting.label} value={shown} onPress={() => void edit()} />;
}

export function ExtensionScreen({ id }: { id: string }) {
  const record = useExtension(id);
  const session = useSession();
  const [checking, setChecking] = useState(false);
  const [choosing, setChoosing] = useState<Setting | null>(null);
  const options = useExtensions((s) => s.options);
  const enabled = record?.enabled === true;

  useEffect(() => {
    const current = useExtensions.getState().list.find((r) => r.manifest.id === id);
    if (current?.enabled) prefill(current).catch(ignore);
  }, [id, enabled]);

  if (record === undefined) {
    return (
      <SettingsPage title="Extension">
        <EmptyState icon="square.grid.2x2" title="Extension not found" message="It was removed." />
      </SettingsPage>
    );
  }
  const { manifest } = record;
  const settings = manifest.contributes.settings ?? [];
  const panels = manifest.contributes.panels ?? [];
  const check = async () => {
    setChecking(true);
    try {
      await checkForUpdate(id);
    } finally {
      setChecking(false);
    }
  };
  const remove = async () => {
    const ok = await confirmDestructive(`Remove ${manifest.name}?`, 'Its buttons, Home rows and pages go away. Nothing changes on its server.', 'Remove');
    if (!ok) return;
    removeExtension(id);
    if (router.canGoBack()) router.back();
    else router.replace('/extensions');
  };
  const choice = choosing?.type === 'choice' ? choosing : null;
  const choiceOptions = choice ? [...(choice.options ?? []), ...(options[id]?.[choice.key] ?? [])] : [];
  const chosenValue = choice ? effectiveValues(manifest, useExtensions.getState(), currentAccount())[choice.key] : undefined;

  return (
    <SettingsPage title={manifest.name}>
      <Group footer={manifest.description}>
        <SettingsRow icon={iconOf(manifest.icon)} label="On" trailing={<Switch value={record.enabled} onValueChange={(on) => setEnabled(id, on)} label="On" />} />
        <InfoRow label="Version" value={manifest.version} />
        <InfoRow label="Server" value={safeHost(manifest.baseUrl)} />
      </Group>
      <Group title="Permissions">
        {manifest.permissions.map((permission) => {
          const text = describePermission(permission, manifest);
          if (permission === 'network') return <InfoRow key={permission} icon="globe" label={text.title} />;
          return (
            <SettingsRow
              key={permission}
              icon={permission === 'itemPath' ? 'folder' : 'lock.fill'}
              label={text.title}
              trailing={<Switch value={record.grants[permission]} onValueChange={(on) => setGrant(id, permission, on)} label={text.title} />}
            />
          );
        })}
      </Group>
      {settings.length > 0 && (
        <Group title="Settings" footer={SETTINGS_FOOTER}>
          {settings.map((setting) => (
            <SettingRow key={setting.key} record={record} setting={setting} onChoose={setChoosing} />
          ))}
        </Group>
      )}
      {panels.length > 0 && (
        <Group title="Pages">
          {panels.map((panel) => (
            <SettingsRow key={panel.id} icon={iconOf(panel.icon)} label={panel.title} onPress={() => openPanel(id, panel.id)} />
          ))}
        </Group>
      )}
      <Group footer={session === null ? 'Sign in to use this extension.' : undefined}>
        <SettingsRow label={checking ? 'Checking' : 'Check for an update'} chevron={false} disabled={checking} onPress={() => void check()} />
      </Group>
      <Group>
        <ActionRow label={`Remove ${manifest.name}`} onPress={() => void remove()} />
      </Group>
      <OptionSheet
        visible={choice !== null}
        title={choice?.label ?? ''}
        options={choiceOptions}
        selected={chosenValue === undefined ? [] : [String(chosenValue)]}
        onSelect={(value) => {
          if (choice) setValue(id, choice.key, value);
          setChoosing(null);
        }}
        onClose={() => setChoosing(null)}
      />
    </SettingsPage>
  );
}
