// The now-playing screen of audio comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Now playing" />;
}
