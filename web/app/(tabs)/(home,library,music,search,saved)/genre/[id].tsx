// The screen of one genre comes here.
import { Placeholder } from '../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Genre" />;
}
