import java.io.File;
import java.nio.charset.StandardCharsets;

/**
 * A game's main class for the launch tests: prints every argument it got
 * (as UTF-8 hex, one "arg " line each) and "ready", then waits (at most 20 s)
 * for a file "go" in its working folder, so the test can look at the running
 * process, and ends with the exit code of its first argument "--exit N".
 */
public class StandInMain {
  public static void main(String[] args) throws Exception {
    int code = 0;
    for (int i = 0; i < args.length; ++i) {
      StringBuilder hex = new StringBuilder();
      for (byte b : args[i].getBytes(StandardCharsets.UTF_8)) hex.append(String.format("%02x", b & 0xff));
      System.out.println("arg " + hex);
      if (args[i].equals("--exit") && i + 1 < args.length) code = Integer.parseInt(args[i + 1]);
    }
    System.out.println("ready");
    System.out.flush();
    File go = new File("go");
    for (int i = 0; i < 2000 && !go.exists(); ++i) Thread.sleep(10);
    if (code == 99) throw new IllegalStateException("stand-in failure");
    System.exit(code);
  }
}
