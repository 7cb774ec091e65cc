// Where the playlist sheets are drawn; any screen opens them through the operations module.
import { usePlaylistSheets } from './operations';
import { AddToPlaylistSheet } from './AddToPlaylistSheet';
import { RenamePlaylistSheet } from './RenamePlaylistSheet';

export function AddToPlaylistHost() {
  const items = usePlaylistSheets((s) => s.items);
  const renaming = usePlaylistSheets((s) => s.renaming);
  return (
    <>
      <AddToPlaylistSheet items={items} />
      <RenamePlaylistSheet key={renaming?.Id ?? 'closed'} playlist={renaming} />
    </>
  );
}
