package tarnwick.launch;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The game's start on a Java that cannot read argument files (Java 8 takes
 * "@file" for a class name). Run as {@code ArgFileMain <main class> <file>}:
 * the file, readable by the user alone, holds the game's program arguments
 * (the access token among them, which must never be on a command line),
 * each in double quotes on a line of its own with the escapes \\ \" \n \r
 * \t \f. The file is removed as soon as it is read; then the game's main
 * class runs on this thread with those arguments, as if Java had started it.
 * Compiled for Java 8 by the launcher's build, which embeds the class.
 */
public final class ArgFileMain {
  private ArgFileMain() {}

  public static void main(String[] argv) throws Throwable {
    if (argv.length != 2) {
      System.err.println("tarnwick launch: expected the main class and the argument file");
      System.exit(2);
    }
    final Path file = Paths.get(argv[1]);
    final String[] args;
    try {
      args = parse(new String(Files.readAllBytes(file), StandardCharsets.UTF_8));
    } finally {
      try {
        Files.deleteIfExists(file);
      } catch (IOException e) {
        // The launcher removes it too once the game shows life.
        System.err.println("tarnwick launch: cannot remove the argument file: " + e);
      }
    }
    // The class and its method are found as the Java launcher finds them:
    // through the system class loader, the main method public and static.
    final Class<?> mainClass = Class.forName(argv[0], false, ClassLoader.getSystemClassLoader());
    final Method main = mainClass.getMethod("main", String[].class);
    if (!Modifier.isStatic(main.getModifiers()) || main.getReturnType() != void.class)
      throw new NoSuchMethodException(argv[0] + ".main is not a static void method");
    main.setAccessible(true);
    try {
      main.invoke(null, (Object) args);
    } catch (InvocationTargetException e) {
      // What the game threw, so it reads in the game's output as if no
      // class stood between.
      throw e.getCause();
    }
  }

  static String[] parse(String text) {
    final List<String> out = new ArrayList<>();
    final StringBuilder cur = new StringBuilder();
    int i = 0;
    final int n = text.length();
    while (i < n) {
      if (text.charAt(i) != '"') throw bad(i);
      ++i;
      cur.setLength(0);
      for (;;) {
        if (i >= n) throw bad(i);
        char c = text.charAt(i++);
        if (c == '"') break;
        if (c == '\\') {
          if (i >= n) throw bad(i);
          char e = text.charAt(i++);
          switch (e) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'f': c = '\f'; break;
            case '\\': case '"': c = e; break;
            default: throw bad(i - 1);
          }
        }
        cur.append(c);
      }
      if (i >= n || text.charAt(i) != '\n') throw bad(i);
      ++i;
      out.add(cur.toString());
    }
    return out.toArray(new String[0]);
  }

  private static IllegalArgumentException bad(int at) {
    // Only where, never what: the text holds the token.
    return new IllegalArgumentException("tarnwick launch: the argument file is malformed at character " + at);
  }
}
