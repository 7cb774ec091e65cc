// What the screens read of the downloads while transfers report progress: the finished downloads
// stay the same objects, so Home's downloads row and the downloads screen's sections are not
// drawn again with every report, and a download that completes reaches them at once.
import { act, renderHook } from '@testing-library/react';

import { useDownloadSections } from '@/downloads';
import { patchRecord, putRecord, useCompletedRecords } from '@/media/records';

import { downloadRecord } from '../support/download-record';

describe('progress reports', () => {
  it('leave the finished downloads as they are, and a completion or a removal shows at once', () => {
    putRecord(downloadRecord('done', { state: 'completed', bytesDone: 10, bytesTotal: 10, completedAt: 5 }));
    putRecord(downloadRecord('going', { state: 'downloading', bytesTotal: 100 }));
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return { sections: useDownloadSections(), completed: useCompletedRecords() };
    });
    const before = result.current;
    expect(Object.keys(before.completed)).toEqual(['done']);

    act(() => {
      for (let done = 10; done < 100; done += 10) patchRecord('going', (r) => ({ ...r, bytesDone: done, speed: done * 1000 }), false);
    });
    act(() => patchRecord('going', (r) => ({ ...r, state: 'paused' })));
    expect(renders).toBe(1);
    expect(result.current.sections).toBe(before.sections);

    act(() => patchRecord('going', (r) => ({ ...r, state: 'completed', bytesDone: 100, completedAt: 9 })));
    expect(renders).toBe(2);
    expect(result.current.sections.flatMap((s) => s.groups.map((g) => [g.id, g.bytes]))).toEqual([
      ['going', 100],
      ['done', 10],
    ]);

    act(() => patchRecord('done', (r) => ({ ...r, state: 'cancelled' })));
    expect(Object.keys(result.current.completed)).toEqual(['going']);
  });
});
