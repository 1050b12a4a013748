// The user agreement and the privacy policy, in the page's legal markup.
// A document's date is its version: changing one means a new date, which asks
// every user again.

export const USER_AGREEMENT = `---
title: User agreement
version: 2026-10-25
---
By installing or using Tarnwick you accept this agreement. If you do not accept it, do not use Tarnwick.
## What Tarnwick is
Tarnwick is a free launcher for Minecraft: Java Edition together with a Fabric client mod. It is not an official Minecraft product and is not approved by or associated with Mojang or Microsoft.
## Who can use it
- You need your own Minecraft: Java Edition account.
- If you are under 13, or under the age your country sets, a parent or guardian must agree to this for you.
## What you may do
- Install and use Tarnwick on your own computers.
- Share the link to the Tarnwick website with others.
## What you may not do
- Sell Tarnwick or upload it anywhere else.
- Take it apart or get around its update signatures, except where the law allows it.
- Use the client mod outside the launcher.
- Attack or overload the Tarnwick online service.
- Use Tarnwick to break the rules of a server you play on.
## Mods and other downloads
The game, Fabric, Java and the content you install come from their makers, under their own licences and terms:
- **Minecraft** from Mojang, which you play under Mojang's and Microsoft's terms.
- **Fabric** from FabricMC.
- **Java** from Eclipse Adoptium.
- **Mods, resource packs and shaders** from their authors, found through Modrinth.
**Tarnwick only fetches them for you** and is not responsible for what they do.
## Capes, screenshots and other things you upload
You keep the rights to what you upload. You allow Tarnwick to store it and show it to other players for as long as you share it. What you upload must keep to the content rules: nothing you have no right to share, and nothing unlawful or hateful. Every new cape passes an automatic review before other players see it.
## Updates
Tarnwick updates itself from its update site, updates.tarnwick.net. Updates are signed, and the launcher installs an update only when both its signature and its checksum match.
## No warranty
Tarnwick is provided as it is, without any warranty. As far as the law allows, its maker is not liable for any loss that comes from using it.
## Ending
Either of us may end your use of Tarnwick at any time: you by removing it, the maker of Tarnwick by ending your access to it or to its online features.
## Changes to this agreement
When this agreement changes, the launcher shows the new version and asks you to accept it before you go on. The date of this agreement is its version.
`;

export const PRIVACY_POLICY = `---
title: Privacy
version: 2026-10-25
---
Tarnwick has **no ads, no analytics and no tracking**, and your data is never sold.
## On your computer
Your settings, instances, mods, worlds and screenshots stay on your computer. Your Microsoft sign-in is kept encrypted with your operating system's protection for your user account and is never sent to the maker of Tarnwick.
## What the launcher connects to
Each service below sees your IP address when the launcher talks to it:
- **Microsoft, Xbox and Mojang:** to sign in and to download the game.
- **Modrinth:** to search for and download mods, packs and shaders.
- **FabricMC:** to download the Fabric loader.
- **Eclipse Adoptium:** to download Java.
- **The Tarnwick update site:** to check for updates. These requests carry no account, instance list or ID.
## Online features in the game
Friends, shares and capes prove who you are by signing a one-time code with the chat key that Minecraft gives your account. The online service:
- stores your Minecraft name and ID, the last time you played and the version of the client you use, together with your friends list and what you share;
- looks up which players near you also use the client, without storing these look-ups;
- checks every new cape image automatically before other players see it;
- deletes uploaded screenshots after 90 days, or sooner when you delete them.
## This website
The Tarnwick website sets no cookies and uses no analytics. Its access logs are kept for 14 days and then deleted.
## Your choices
- Turn off the online features in the game, so the client does not contact the online service.
- Remove your cape and your screenshots at any time.
- Uninstall Tarnwick whenever you like.
## Children
Tarnwick does not knowingly collect anything about children beyond what the online features above need.
## Changes
When this policy changes, the launcher shows the new version and asks you to accept it before you go on. The date of this policy is its version.
`;
