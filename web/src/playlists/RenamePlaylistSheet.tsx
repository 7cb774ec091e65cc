// The sheet that changes a playlist's name.
import { useState } from 'react';

import type { Item } from '@/api/calls';
import { Sheet } from '@/ui/kit';

import { NameField } from './NameField';
import { closeRenamePlaylist, rename } from './operations';

/** Mount it keyed by the playlist, so the field starts from each playlist's own name. */
export function RenamePlaylistSheet({ playlist }: { playlist: Item | null }) {
  const [text, setText] = useState(playlist?.Name ?? '');
  const [saving, setSaving] = useState(false);
  const open = playlist !== null;

  const save = async () => {
    if (!playlist || saving) return;
    setSaving(true);
    try {
      if (await rename(playlist, text)) closeRenamePlaylist();
    } finally {
      setSaving(false);
    }
  };

  return (
    <Sheet visible={open} title="Rename playlist" onClose={closeRenamePlaylist} closeLabel="Cancel">
      <NameField value={text} onChange={setText} onSubmit={() => void save()} button="Save" busy={saving} selectAll />
    </Sheet>
  );
}
