// The confirmation of installing extensions comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Install extensions" />;
}
