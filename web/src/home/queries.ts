// The home rows' own reads: what the user is part-way through, and the newest of each library.
// The libraries themselves and next up are read elsewhere too and live with the media.
import { useQuery } from '@tanstack/react-query';

import { getLatest, getResume } from '@/api/calls';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

export const homeKeys = {
  resume: (s: CacheScope, mediaType: string) => [...kindKey(s, 'resume'), mediaType] as const,
  latest: (s: CacheScope, libraryId: string) => [...kindKey(s, 'latest'), libraryId] as const,
};

export function useResumeQuery(mediaType: string) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: homeKeys.resume(scope, mediaType), queryFn: () => getResume(api, userId, mediaType) });
}

export function useLatestQuery(libraryId: string) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: homeKeys.latest(scope, libraryId), queryFn: () => getLatest(api, userId, libraryId) });
}
