// The "More actions" sheet: an item's actions, the destructive ones apart in the danger colour,
// and "Cancel".
import type { Item } from '@/api/calls';
import { useTheme } from '@/theme/theme';
import { Icon } from '@/ui/Icon';
import { ActionRow, Group, Sheet, SettingsRow } from '@/ui/kit';

import type { ItemAction } from './actions';
import { useItemActions } from './useItemActions';

export function ItemActionSheet({ item, visible, onClose }: { item: Item; visible: boolean; onClose(): void }) {
  const { c } = useTheme();
  const { actions, run, titleOf } = useItemActions(item);
  const choose = (action: ItemAction) => {
    onClose();
    void run(action);
  };
  const row = (action: ItemAction) => (
    <SettingsRow
      key={action.id}
      label={titleOf(action)}
      leading={<Icon name={action.icon} size={20} color={action.destructive ? c.danger : c.accent} />}
      tone={action.destructive ? 'danger' : undefined}
      chevron={false}
      onPress={() => choose(action)}
    />
  );
  const plain = actions.filter((a) => !a.destructive);
  const destructive = actions.filter((a) => a.destructive);
  return (
    <Sheet visible={visible} title={item.Name ?? ''} onClose={onClose} closeLabel="Close">
      {plain.length > 0 && <Group>{plain.map(row)}</Group>}
      {destructive.length > 0 && <Group>{destructive.map(row)}</Group>}
      <Group>
        <ActionRow label="Cancel" onPress={onClose} />
      </Group>
    </Sheet>
  );
}
