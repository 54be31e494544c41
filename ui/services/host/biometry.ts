// The biometry plug-in: whether the system's biometric check is ready, and
// the check itself (which rejects when the user is not verified or cancels).
import { callerOf, type Command, type NoArgs } from './call'

export interface BiometryStatusAnswer {
  isAvailable: boolean
  /** 0 none, 1 automatic, 2 Touch ID, 3 Face ID, 4 iris. */
  biometryType: number
  error?: string
}

export interface AuthenticateOptions {
  allowDeviceCredential?: boolean
  cancelTitle?: string
  fallbackTitle?: string
}

export type BiometryCommands = {
  'plugin:biometry|status': Command<NoArgs, BiometryStatusAnswer>
  'plugin:biometry|authenticate': Command<{ reason: string; options?: AuthenticateOptions }, null>
}

const call = callerOf<BiometryCommands>()

export const status = () => call('plugin:biometry|status')
export const authenticate = (reason: string, options?: AuthenticateOptions) =>
  call('plugin:biometry|authenticate', options === undefined ? { reason } : { reason, options })
