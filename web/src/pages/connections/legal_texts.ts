// The product's own documents, shown preformatted as they stand: the licence and the privacy
// statement. They are documents, not interface texts, so they are not part of the message table.

export const license_text = `Tallyvane Personal Use License

Copyright (c) Tallyvane. All rights reserved.

1. Grant. You may install and use Tallyvane on devices you own or control, for your own
   personal or internal work, free of charge.

2. Restrictions. You may not sell, rent, sublicense or redistribute Tallyvane or modified copies
   of it, and you may not remove or change its notices. The third-party components listed in the
   notices keep their own licences; nothing here limits the rights those licences give you.

3. Your accounts. Tallyvane reads the usage of accounts you connect, using sign-ins and keys you
   provide. You are responsible for using it within the terms of each provider whose account you
   connect.

4. No warranty. Tallyvane is provided "as is", without warranty of any kind, express or implied,
   including the warranties of merchantability, fitness for a particular purpose and
   non-infringement. Usage figures, reset times and cost estimates come from providers and local
   records and may be late, incomplete or wrong; they are not bills.

5. Limitation of liability. To the extent the law allows, the authors are not liable for any
   claim, damages or other liability arising from the use of Tallyvane or inability to use it.

6. Termination. This licence ends automatically if you break its terms. You may stop using
   Tallyvane at any time by quitting it and removing it from your device.
`;

export const privacy_text = `Tallyvane Privacy Statement

Revision 1.1-providers-7

Tallyvane is a desktop utility that shows how much of your AI tool and API allowances you have
used. It runs on your device and has no account, server or analytics of its own. This statement
explains what Tallyvane keeps on your device, what it sends to which providers, and what it never
does.

What changed in this revision
- Additional providers: you can connect more AI providers one by one. Each key you add is kept
  in your device's secure storage and sent only to that provider's listed usage addresses.
- Live Claude usage: when you turn it on, Tallyvane reads the access token Claude Code keeps on
  this device to ask Anthropic for your session and weekly limits.

1. On the device
- Settings. Your choices (theme, refresh interval, language, connected providers, local account
  labels and folders, alert rules, notification preferences, provider order) are kept in the
  panel's local storage on this device, under "tallyvane.settings.v2". They never contain tokens
  or keys.
- Saved connections. Account tokens and provider keys you add are kept in your desktop's secure
  storage (the Secret Service keyring on Linux), encrypted by the operating system. They are not
  written to settings, logs or exports.
- Sign-ins of other tools. Tallyvane reads the sign-ins and usage records that Codex, Claude Code,
  Cursor and other tools already keep on this device. It does not copy them, change them or
  refresh them for those tools.
- Usage history. To show recorded token history, Tallyvane reads the local session logs of your
  tools and keeps a small index of what it has read, so it does not read the same logs again.
- Alerts and notices. Which alerts were shown or dismissed is kept in local storage so that the
  same notice is not repeated.

2. Provider communications
- Tallyvane talks only to the providers you connect, and only to read usage: remaining
  allowances, reset times, balances and plan names.
- Core providers are read through their official tools where they have one (for example the
  Codex command-line tool), through the provider's API host with the sign-in the tool keeps, or,
  for Cursor, through an undocumented endpoint Cursor's own app uses.
- An additional provider's key is sent only to that provider's listed usage addresses, over
  HTTPS. Local and command-line providers are read from files on this device or by starting the
  provider's installed tool; they need no key.
- The signed provider list is downloaded from Tallyvane's release site to keep provider details
  current. Its signature is checked before it is used. The download carries no account data.
- Tallyvane never runs inference, buys credits, changes plans or sends your prompts or files to
  anyone.

3. Alerts, exports and deletion
- Alerts and desktop notifications are computed on this device from the latest readings.
- Exports (usage as CSV or JSON, preferences, diagnostics) are written only where you choose.
  They leave out tokens and keys. The diagnostics report lists recent lookups with their timing
  and outcome, not their content.
- Disconnecting a provider removes its saved token or key from secure storage. Removing
  Tallyvane's local storage and keyring entries removes everything it kept.

4. Support and privacy rights
- Tallyvane does not collect personal data, so there is nothing for us to look up, correct or
  delete on your behalf: all of it is on your device, under your control.
- If you write to support, include only what you choose to share. A diagnostics report can help;
  read it before you send it.
- Questions about this statement: support@tallyvane.app.
`;
