// The now-playing screen of audio comes here.
import { Placeholder } from '../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Now playing" />;
}
