// The screen of one music library comes here.
import { Placeholder } from '../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Music library" />;
}
