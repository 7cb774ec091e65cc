export * from './labels';
export { itemHref, tabGroupOf, TAB_GROUPS, useOpenItem, useTabGroup, type TabGroup } from './navigation';
export { useDownloadStatus } from './downloadStatus';
export { DownloadGlyph, StatusGlyph } from './DownloadGlyph';
export { ProgressRing, ringRotations, type ProgressRingProps } from './ProgressRing';
export { Tile, type TileProps } from './Tile';
export { ItemRow, RowHeader, type ItemRowProps } from './ItemRow';
export { ItemGrid, type ItemGridProps } from './ItemGrid';
export { ArtistRow, EpisodeRow, episodeLine, TrackRow, trackLabel, trackSubtitle, type TrackRowProps } from './ListRows';
