// The user agreement and the privacy policy, in the page's legal markup.
// Changing either means raising its version, which asks every user again.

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
Minecraft, Fabric, the mods, resource packs and shaders you install belong to their makers and come with their own terms. **Tarnwick only fetches them for you** and is not responsible for what they do.
## Capes, screenshots and other things you upload
You keep the rights to what you upload. You allow Tarnwick to store and show it to the people you share it with, for as long as you keep it there. Do not upload anything you have no right to share, or anything unlawful or hateful.
## Updates
Tarnwick updates itself from its update site. Updates are signed, and the launcher installs only packages whose signature checks out.
## No warranty
Tarnwick is provided as it is, without any warranty. As far as the law allows, its maker is not liable for any loss that comes from using it.
## Ending
You can stop using Tarnwick at any time by removing it. Access to the online features can end for anyone who breaks this agreement.
## Changes to this agreement
When this agreement changes, the launcher shows the new version and asks you to accept it before you go on.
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
Friends, shares and capes prove who you are by signing a one-time code with the chat key that Minecraft gives your account. The online service stores your Minecraft name and ID, your friends list and what you share, and nothing else.
## This website
The Tarnwick website uses no cookies and no analytics.
## Your choices
You can turn off the game activity status in the settings, and remove your friends, shares and capes at any time.
## Children
Tarnwick does not knowingly collect anything about children beyond what the online features above need.
## Changes
When this policy changes, the launcher shows the new version and asks you to accept it before you go on.
`;
