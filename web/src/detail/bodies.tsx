// The bodies of films, shows, seasons, episodes, people and collections.
import type { Item } from '@/api/calls';
import { EpisodeRow } from '@/items/ListRows';
import { ItemRow } from '@/items/ItemRow';
import { episodeLabel, shapeForList } from '@/items/labels';
import { useOpenItem } from '@/items/navigation';
import { startPlayback } from '@/player/player';
import { useChildrenQuery, useItemQuery } from '@/media/queries/items';
import { useSeriesNextQuery } from '@/media/queries/nextUp';

import { DetailScaffold } from './DetailScaffold';
import { communityRatingText, countText, durationText, genreText, premiereYear, ratingText, videoQuality, yearText } from './meta';
import { CastAndSimilar, ListSection, Note } from './parts';
import { useEpisodesQuery, useSeasonsQuery } from './queries';
import type { DetailBodyProps } from './types';

function useRefreshItem(item: Item) {
  const { refetch } = useItemQuery(item.Id);
  return refetch;
}

export function MovieBody({ item }: DetailBodyProps) {
  const refresh = useRefreshItem(item);
  return (
    <DetailScaffold
      item={item}
      meta={[yearText(item), genreText(item), durationText(item), ratingText(item), videoQuality(item)]}
      playable
      footer={<CastAndSimilar item={item} />}
      onRefresh={refresh}
    />
  );
}

export function seriesPlayLabel(next: Item | null | undefined): string {
  const label = next ? episodeLabel(next) : null;
  if (!next || !label) return 'Play';
  return (next.UserData?.PlaybackPositionTicks ?? 0) > 0 ? `Resume ${label}` : `Play ${label}`;
}

export function SeriesBody({ item }: DetailBodyProps) {
  const refresh = useRefreshItem(item);
  const next = useSeriesNextQuery(item.Id);
  const seasons = useSeasonsQuery(item.Id);
  const list = seasons.data ?? [];
  const nextItem = next.data ?? null;
  return (
    <DetailScaffold
      item={item}
      meta={[yearText(item), genreText(item), countText(item.ChildCount, 'season'), ratingText(item), communityRatingText(item)]}
      playable
      playLabel={seriesPlayLabel(nextItem)}
      onPlay={() => startPlayback({ item })}
      footer={
        <>
          {nextItem && <ItemRow title="Next up" items={[nextItem]} shape="thumb" tileTitle={(e) => e.Name ?? ''} tileSubtitle={(e) => episodeLabel(e) ?? ''} />}
          {seasons.error && list.length === 0 ? (
            <ListSection title="Seasons" loading={false} error={seasons.error} onRetry={() => void seasons.refetch()} count={0} />
          ) : (
            <ItemRow
              title="Seasons"
              items={list}
              shape="poster"
              isLoading={seasons.isLoading}
              hideWhenEmpty={false}
              tileTitle={(s) => s.Name ?? ''}
              tileSubtitle={(s) => countText(s.ChildCount, 'episode') ?? ''}
            />
          )}
          <CastAndSimilar item={item} />
        </>
      }
      onRefresh={() => Promise.all([refresh(), next.refetch(), seasons.refetch()])}
    />
  );
}

export function SeasonBody({ item }: DetailBodyProps) {
  const refresh = useRefreshItem(item);
  const open = useOpenItem();
  const episodes = useEpisodesQuery(item.SeriesId ?? item.ParentId, item.Id);
  const list = episodes.data ?? [];
  return (
    <DetailScaffold
      item={item}
      meta={[yearText(item), countText(item.ChildCount ?? (episodes.data ? list.length : null), 'episode')]}
      eyebrow={item.SeriesName}
      onEyebrowPress={item.SeriesId ? () => open({ Id: item.SeriesId!, Type: 'Series', Name: item.SeriesName ?? undefined }) : undefined}
      playable
      onPlay={() => startPlayback({ item })}
      beforeRows={
        <ListSection title="Episodes" loading={episodes.isLoading} error={episodes.error} onRetry={() => void episodes.refetch()} empty="No episodes in this season." count={list.length} rows={4} />
      }
      rows={list}
      rowKey={(e, i) => e.Id ?? String(i)}
      renderRow={(e) => <EpisodeRow item={e} onPress={() => open(e)} />}
      onRefresh={() => Promise.all([refresh(), episodes.refetch()])}
    />
  );
}

export function EpisodeBody({ item }: DetailBodyProps) {
  const refresh = useRefreshItem(item);
  const open = useOpenItem();
  const seasonId = item.SeasonId ?? item.ParentId;
  const episodes = useEpisodesQuery(item.SeriesId, seasonId);
  const others = (episodes.data ?? []).filter((e) => e.Id !== item.Id);
  const label = episodeLabel(item);
  return (
    <DetailScaffold
      item={item}
      meta={[premiereYear(item), durationText(item), ratingText(item), videoQuality(item)]}
      eyebrow={[item.SeriesName, label].filter(Boolean).join(' · ') || null}
      onEyebrowPress={item.SeriesId ? () => open({ Id: item.SeriesId!, Type: 'Series', Name: item.SeriesName ?? undefined }) : undefined}
      playable
      footer={
        <>
          <ItemRow
            title={item.SeasonName || 'More episodes'}
            items={others}
            shape="thumb"
            isLoading={episodes.isLoading}
            tileTitle={(e) => e.Name ?? ''}
            tileSubtitle={(e) => episodeLabel(e) ?? ''}
          />
          <CastAndSimilar item={item} similar={false} />
        </>
      }
      onRefresh={() => Promise.all([refresh(), episodes.refetch()])}
    />
  );
}

export function PersonBody({ item }: DetailBodyProps) {
  const refresh = useRefreshItem(item);
  const titles = useChildrenQuery(item.Id, 'personItems');
  const list = titles.data ?? [];
  const movies = list.filter((i) => i.Type === 'Movie');
  const shows = list.filter((i) => i.Type === 'Series');
  const born = premiereYear(item);
  return (
    <DetailScaffold
      item={item}
      meta={[born ? `Born ${born}` : null, titles.data ? countText(list.length, 'title') : null]}
      footer={
        <>
          {(titles.isLoading || titles.error || list.length === 0) && (
            <ListSection loading={titles.isLoading} error={titles.error} onRetry={() => void titles.refetch()} empty="No titles in your libraries." count={list.length} rows={2} />
          )}
          <ItemRow title="Movies" items={movies} shape="poster" />
          <ItemRow title="Shows" items={shows} shape="poster" />
        </>
      }
      onRefresh={() => Promise.all([refresh(), titles.refetch()])}
    />
  );
}

export function CollectionBody({ item }: DetailBodyProps) {
  const refresh = useRefreshItem(item);
  const children = useChildrenQuery(item.Id, 'items');
  const list = children.data ?? [];
  const boxSet = item.Type === 'BoxSet';
  return (
    <DetailScaffold
      item={item}
      meta={[countText(item.ChildCount ?? (children.data ? list.length : null), 'item')]}
      eyebrow={boxSet ? 'Collection' : null}
      playable={boxSet}
      onPlay={() => startPlayback({ item })}
      footer={
        children.error && list.length === 0 ? (
          <ListSection title="Items" loading={false} error={children.error} onRetry={() => void children.refetch()} count={0} />
        ) : (
          <>
            <ItemRow title="Items" items={list} shape={shapeForList(list, 'poster')} isLoading={children.isLoading} hideWhenEmpty={false} />
            {!children.isLoading && list.length === 0 && <Note text="Nothing here yet." />}
          </>
        )
      }
      onRefresh={() => Promise.all([refresh(), children.refetch()])}
    />
  );
}
