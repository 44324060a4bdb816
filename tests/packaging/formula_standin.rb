# Runs a Homebrew formula's install and test steps on Linux without
# Homebrew: a small Formula class with the parts the formula uses. The
# tarball is taken from a local file in place of the formula's URL, after
# its SHA-256 is checked against the formula's. Given the release's
# SHA256SUMS, the livecheck regex must find the tarball's version in it.
# Usage: ruby formula_standin.rb FORMULA TARBALL WORK [SHA256SUMS]
require "digest"
require "etc"
require "fileutils"
require "pathname"

class Formula
  class << self
    attr_reader :steps

    %i[desc homepage url sha256 license].each do |field|
      define_method(field) { |value = nil| value.nil? ? (@fields ||= {})[field] : (@fields ||= {})[field] = value }
    end

    def depends_on(*) = nil

    # livecheck's url and regex, as Homebrew's livecheck block gives them.
    def livecheck(&block)
      check = Object.new
      def check.url(value = nil) = value.nil? ? @url : @url = value
      def check.regex(value = nil) = value.nil? ? @regex : @regex = value
      check.instance_eval(&block)
      @livecheck = check
    end

    def livecheck_check = @livecheck

    def test(&block)
      @steps ||= {}
      @steps[:test] = block
    end

    def inherited(subclass)
      super
      @formula = subclass
    end

    attr_reader :formula
  end

  attr_reader :prefix, :testpath

  def initialize(prefix, testpath)
    @prefix = Pathname(prefix)
    @testpath = Pathname(testpath)
  end

  def bin = prefix/"bin"
  def man1 = prefix/"share/man/man1"

  # Homebrew's arguments for CMake, those a formula relies on.
  def std_cmake_args
    ["-DCMAKE_INSTALL_PREFIX=#{prefix}", "-DCMAKE_BUILD_TYPE=Release",
     "-DCMAKE_FIND_FRAMEWORK=LAST", "-DCMAKE_VERBOSE_MAKEFILE=ON",
     "-Wno-dev", "-DBUILD_TESTING=OFF"]
  end

  def system(*command)
    puts "==> #{command.join(" ")}"
    Kernel.system(*command, out: $stderr) || raise("failed: #{command.join(" ")}")
  end

  def shell_output(command, status = 0)
    output = `#{command}`
    raise "#{command}: status #{$?.exitstatus}, not #{status}" unless $?.exitstatus == status

    output
  end

  def assert_match(pattern, text)
    matched = pattern.is_a?(Regexp) ? pattern.match?(text) : text.include?(pattern)
    raise "#{pattern.inspect} not in #{text.inspect}" unless matched
  end

  def assert_equal(want, got)
    raise "#{got.inspect} is not #{want.inspect}" unless want == got
  end

  def assert_predicate(object, predicate)
    raise "#{object} is not #{predicate}" unless object.public_send(predicate)
  end

  def run_test = instance_eval(&self.class.steps[:test])
end

formula_file, tarball, work, sums = ARGV
abort "usage: ruby formula_standin.rb FORMULA TARBALL WORK [SHA256SUMS]" unless work
load formula_file
formula = Formula.formula
raise "#{tarball}: not the SHA-256 the formula gives" unless
  Digest::SHA256.file(tarball).hexdigest == formula.sha256
raise "the formula's URL does not name #{File.basename(tarball)}" unless
  formula.url.end_with?("/#{File.basename(tarball)}")

if sums
  check = formula.livecheck_check
  raise "the formula has no livecheck url and regex" unless check&.url && check.regex
  found = File.read(sums)[check.regex, 1]
  version = File.basename(tarball)[/\Azobal-(.*)\.tar\.gz\z/, 1]
  raise "livecheck's regex finds #{found.inspect} in SHA256SUMS, not #{version}" unless found == version
end

work = Pathname(work)
source = work/"source"
FileUtils.mkdir_p([source, work/"test"])
Kernel.system("tar", "-xzf", tarball, "-C", source.to_s, "--strip-components=1") || raise("tar failed")
instance = formula.new(work/"prefix", work/"test")
# As Homebrew's build environment does: make runs a job per processor.
ENV["MAKEFLAGS"] = "-j#{Etc.nprocessors}"
Dir.chdir(source) { instance.install }
%w[bin/zobal share/man/man1/zobal.1].each do |file|
  raise "the install step put no #{file} in the prefix" unless (instance.prefix/file).file?
end
Dir.chdir(instance.testpath) { instance.run_test }
puts "PASS: #{File.basename(formula_file)}: SHA-256 and URL of #{File.basename(tarball)}, " \
     "#{sums ? "livecheck's regex, " : ""}install (bin/zobal, zobal.1) and test steps"
