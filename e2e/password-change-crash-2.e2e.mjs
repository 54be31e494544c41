// A password change through the settings screen killed (SIGKILL) at five of
// the twenty moments spread over it (every fourth, from the second on), so each
// file sees every phase of the change; see lib/passwordChangeCrash.mjs.
import { killTests } from './lib/passwordChangeCrash.mjs'

killTests([1, 5, 9, 13, 17])
