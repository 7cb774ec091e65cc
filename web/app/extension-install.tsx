// The confirmation of installing extensions comes here.
import { Placeholder } from '../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Install extensions" />;
}
