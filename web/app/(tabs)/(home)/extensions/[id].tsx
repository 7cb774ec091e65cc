// The screen of one extension comes here.
import { Placeholder } from '../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Extension" />;
}
