// The administration screen of one user comes here.
import { Placeholder } from '../../../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="User" />;
}
