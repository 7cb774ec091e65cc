// The full-screen video player comes here.
import { Placeholder } from '../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Player" />;
}
