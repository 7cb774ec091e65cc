// Reading an MP3's encoder delay and padding from its first frame, and cutting a decoded song to
// the song itself: what a wrong offset or a wrong rule would do is a gap (or a cut) between two
// songs that play back to back.
import { DECODER_DELAY, mp3Padding, playedSpan, type Mp3Padding } from '@/audio/mp3Gapless';

import { mp3Header } from '../support/mp3-header';

describe('the encoder delay and padding in the first frame', () => {
  test.each([
    ['an Info tag of FFmpeg in a stereo MPEG 1 file', {}, { delay: 576, padding: 1080, frames: 78, samplesPerFrame: 1152, sampleRate: 44100 }],
    ['a Xing tag of LAME in a mono file behind an ID3 tag', { tag: 'Xing' as const, mono: true, id3: 300, encoder: 'LAME3.100', delay: 1105, padding: 12 }, { delay: 1105, padding: 12, frames: 78, samplesPerFrame: 1152, sampleRate: 44100 }],
    ['a 48 kHz file', { rateIndex: 1, frames: 10 }, { frames: 10, sampleRate: 48000 }],
    ['MPEG 2 at 24 kHz, with half as many samples a frame', { version: 2 as const, rateIndex: 1, mono: true }, { samplesPerFrame: 576, sampleRate: 24000 }],
  ])('%s', (_name, options, expected) => {
    expect(mp3Padding(mp3Header(options))).toMatchObject(expected);
  });

  test.each([
    ['no Xing or Info tag', mp3Header({ tag: 'None' })],
    ['a tag without the frame count', mp3Header({ frames: null })],
    ['a tag of an encoder that writes no LAME extension', mp3Header({ encoder: 'Xing' })],
    ['a Layer II file', mp3Header({ layer: 2 })],
    ['bytes cut short inside the tag', mp3Header().subarray(0, 60)],
    ['a FLAC file', new TextEncoder().encode('fLaC and the rest of a FLAC file')],
  ])('nothing for %s', (_name, bytes) => {
    expect(mp3Padding(bytes)).toBeNull();
  });
});

describe('the part of a decoded MP3 that is the song', () => {
  const tag: Mp3Padding = { delay: 576, padding: 1080, frames: 78, samplesPerFrame: 1152, sampleRate: 44100 };
  const song = 78 * 1152 - 576 - 1080;

  test('every frame decoded whole: the delay with the decoder’s is skipped, and the padding left off', () => {
    const span = playedSpan(78 * 1152, 44100, tag);
    expect(span.offset * 44100).toBeCloseTo(576 + DECODER_DELAY, 6);
    expect(span.duration * 44100).toBeCloseTo(song, 6);
  });

  test('decoded to another rate, the same part of the song in seconds', () => {
    const length = Math.round((78 * 1152 * 48000) / 44100);
    expect(playedSpan(length, 48000, tag)).toEqual(playedSpan(78 * 1152, 44100, tag));
  });

  test.each([
    ['already cut by its decoder', song],
    ['cut short, as a broken file decodes', 40 * 1152],
    ['of no frame count the tag knows', 78 * 1152 + 5000],
  ])('a song %s plays whole', (_name, length) => {
    expect(playedSpan(length, 44100, tag)).toEqual({ offset: 0, duration: length / 44100 });
  });

  test('a song without a tag plays whole', () => {
    expect(playedSpan(88200, 44100, null)).toEqual({ offset: 0, duration: 2 });
  });
});
