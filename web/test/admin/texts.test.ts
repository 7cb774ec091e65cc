// The administration screens' texts for rates, sizes, times and positions, and the section table.
import { ADMIN_SECTIONS, isAdminSection, sectionLabel } from '@/admin/sections';
import { episodeLabel, formatBitrate, formatClock, formatDiskSize, formatFileSize, formatSince, formatUntil, usedShare } from '@/admin/format';

describe('sections', () => {
  it('are the eight in order, and only their keys are sections', () => {
    expect(ADMIN_SECTIONS.map((s) => s.label)).toEqual(['Dashboard', 'Now playing', 'Users', 'Libraries', 'Scheduled tasks', 'Activity', 'Devices', 'Logs']);
    expect(['dashboard', 'logs', 'Logs', 'user', ''].map(isAdminSection)).toEqual([true, true, false, false, false]);
    expect(['tasks', 'nope'].map(sectionLabel)).toEqual(['Scheduled tasks', 'Admin']);
  });
});

describe('formats', () => {
  it.each([
    [8_000_000, '8 Mbps'],
    [1_500_000, '1.5 Mbps'],
    [120_000_000, '120 Mbps'],
    [100_000_000, '100 Mbps'],
    [100_400_000, '100 Mbps'],
    [12_345_678, '12.3 Mbps'],
    [720_000, '720 kbps'],
    [999_600, '1000 kbps'],
    [0, null],
    [-5, null],
    [null, null],
  ])('bitrate %p reads %p', (bits, text) => expect(formatBitrate(bits)).toBe(text));

  const now = Date.parse('2024-05-10T12:00:00Z');
  it.each([
    ['2024-05-10T11:59:30Z', 'just now'],
    ['2024-05-10T11:55:00Z', '5 min ago'],
    ['2024-05-10T09:00:00Z', '3 h ago'],
    ['2024-05-09T11:00:00Z', '1 day ago'],
    ['2024-04-20T12:00:00Z', '20 days ago'],
    ['garbage', null],
    [null, null],
  ])('time since %p is %p', (date, text) => expect(formatSince(date, now)).toBe(text));

  it('a date more than 30 days back reads as the local date', () => {
    expect(formatSince('2024-01-01T12:00:00Z', now)).toBe(new Date('2024-01-01T12:00:00Z').toLocaleDateString());
  });

  it.each([
    [2.5e12, '2.5 TB'],
    [1.2e13, '12 TB'],
    [5e11, '500 GB'],
    [2e7, '20 MB'],
    [4000, '4 KB'],
  ])('disk size %p is %p', (bytes, text) => expect(formatDiskSize(bytes)).toBe(text));

  it.each([
    [512, '512 B'],
    [250_000, '250 KB'],
    [1_500_000, '1.5 MB'],
    [80_000_000, '80 MB'],
    [7_400_000_000, '7.4 GB'],
    [120_000_000_000, '120 GB'],
  ])('file size %p is %p', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it.each([
    [30, 70, 0.3],
    [0, 0, null],
    [-1, 5, null],
    [null, 5, null],
    [5, 0, 1],
  ])('used %p with %p free is a share of %p', (used, free, share) => expect(usedShare(used, free)).toBe(share));

  it.each([
    [0, null],
    [95 * 10_000_000, '1:35'],
    [3_725 * 10_000_000, '1:02:05'],
  ])('position %p ticks reads %p', (ticks, text) => expect(formatClock(ticks)).toBe(text));

  it('labels episodes by what is known', () => {
    expect([episodeLabel(2, 5), episodeLabel(null, 5), episodeLabel(1, null), episodeLabel(null, null)]).toEqual(['S2 · E5', 'E5', 'S1', null]);
  });

  it.each([
    [59_000, 'In less than a minute'],
    [60_000, 'In less than a minute'],
    [12 * 60_000, 'In 12 min'],
    [22 * 3_600_000, 'In 22 h'],
    [36 * 3_600_000, 'In 2 days'],
    [26 * 3_600_000, 'In 1 day'],
  ])('%p ms away reads %p', (ms, text) => expect(formatUntil(now + ms, now)).toBe(text));
});
